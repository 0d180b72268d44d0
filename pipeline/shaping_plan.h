// Each layer's shaping, decided on the calling thread in layer order before
// the layer is decoded: the masks of its groups (read ahead from their
// place in the file, once for all their layers), its opacities, and the
// clipping base it is clipped to or is.
#pragma once

#include <map>
#include <memory>

#include "pipeline/alpha_shaper.h"
#include "pipeline/clip_alpha.h"
#include "pipeline/layer_job.h"
#include "pipeline/layer_looks.h"
#include "psd/psd_document.h"

// What the calling thread keeps for the shaping of the layers to come: the
// masks of the groups being written, and the one clipping base whose
// clipped layers may follow.
struct ShapingState {
  std::map<int, std::shared_ptr<const MaskPlane>> groupMasks;  // null: could not be read
  std::shared_ptr<PlanePool> planes = std::make_shared<PlanePool>();
  std::shared_ptr<ClipAlpha> base;
  int baseIndex = -1;
};

// Why a mask was not applied when its channel could not be read.
extern const char kMaskNotRead[];

// Layer `index`'s shaping, before it is decoded.
std::unique_ptr<LayerShaping> shapingFor(const PsdDocument& document, int index,
                                         const LookPlan& looks, LayerJob& job,
                                         ShapingState& state);
