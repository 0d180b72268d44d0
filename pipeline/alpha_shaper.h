// What the options do to one layer's alpha, on its writer thread, applied
// row by row as the layer's rows are put together (shape/layer_shape.h
// holds the steps themselves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/clip_alpha.h"
#include "pipeline/layer_job.h"
#include "psd/layer_decode.h"
#include "psd/pixel_types.h"
#include "shape/layer_shape.h"

// What the options do to one layer, decided on the calling thread before
// it is decoded.
struct LayerShaping {
  ~LayerShaping();
  // What the layer writes is what it clips with: nothing of its groups.
  bool writesWhatClips() const;

  MaskDecode ownMask;  // planned when its mask is applied
  uint8_t ownDensity = 255;
  std::vector<std::shared_ptr<const MaskPlane>> groupMasks;  // innermost out
  std::vector<uint8_t> groupDensities;
  std::vector<uint8_t> opacities;
  std::vector<uint8_t> ownOpacities;  // for its alpha as a clipping base
  int clipBase = -1;
  std::shared_ptr<ClipAlpha> clipBy;   // the base it is clipped to
  std::shared_ptr<ClipAlpha> clipFor;  // its alpha, for the layers clipped to it
};

// The steps asked for, in their order, applied to the layer's alpha row by
// row as it is put together, while those rows are in the cache; a clipping
// base's alpha for the layers clipped to it is made on the way.
class AlphaShaper : public AlphaRuns {
 public:
  // `ownMask`: the layer's mask when it is applied; `basePlane`: where its
  // alpha as a clipping base goes when not in its pixels.
  AlphaShaper(const LayerJob& job, LayerShaping& s, MaskRows* ownMask, MaskPlane* basePlane);

  // Whether a layer with this shaping has anything done to its alpha.
  static bool needed(const LayerShaping& s, bool ownMask);

  void alphaRun(uint64_t first, uint8_t* alpha, size_t n) override;

  // The clipping base's alpha could not be had: the layer went unclipped.
  bool clipLost() const { return clipLost_; }

 private:
  void shapeRow(const AlphaView& piece);

  int64_t left_;
  int64_t top_;
  uint64_t width_;
  LayerShaping& s_;
  MaskRows* ownMask_;
  MaskPlane* basePlane_;
  LayerShape shape_;  // what the layer writes
  LayerShape own_;    // its alpha as a clipping base
  bool clipLost_ = false;
};
