// A clipping base's alpha across the writer threads: made by the writer of
// the base as its rows are put together, read as far as it is made by the
// writers of the layers clipped to it, so that a base and its clipped
// layers are decoded side by side.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "psd/pixel_types.h"
#include "shape/layer_shape.h"

// Alpha planes of clipping bases, given back once no layer clipped to one
// is left to write, so that their memory is used again rather than faulted
// in afresh for every base.
class PlanePool {
 public:
  MaskPlane take();
  void give(MaskPlane plane);

 private:
  static constexpr size_t kKept = 2;
  std::mutex mutex_;
  std::vector<MaskPlane> free_;
};

// The base's alpha has its own mask, opacity and fill applied. Where what
// the base writes is what clips (no group of its adds a mask or an
// opacity), it is the base's own pixels, whose buffer is then held until no
// layer clipped to it is left to write; else a plane of its own. The base is
// queued before the layers clipped to it, so it is always being written or
// done by the time they wait.
class ClipAlpha {
 public:
  explicit ClipAlpha(std::shared_ptr<PlanePool> pool) : pool_(std::move(pool)) {}
  ~ClipAlpha();
  ClipAlpha(const ClipAlpha&) = delete;
  ClipAlpha& operator=(const ClipAlpha&) = delete;

  // The base's writer, before the base is decoded: its alpha in its
  // pixels, `release` run once no one reads them any more.
  void inPixels(const AlphaView& alpha, std::function<void()> release);
  // Or a plane of its own over the base's rectangle; null when the memory
  // for it cannot be had.
  MaskPlane* inPlane(int32_t left, int32_t top, int32_t width, int32_t height);
  // As the base is decoded: its first `pixels` pixels are final.
  void made(uint64_t pixels);
  // A base of no pixels: 0 everywhere.
  void none(int32_t left, int32_t top);
  // Once it is all made, or when it cannot be had; the first call counts.
  void publish(bool available);
  // The base's alpha, made down to document row y at least; null when it
  // cannot be had.
  const AlphaView* upTo(int64_t y);

 private:
  void begin(const AlphaView& alpha);
  bool madeTo(int64_t y) const;

  std::shared_ptr<PlanePool> pool_;
  std::function<void()> release_;
  MaskPlane plane_;
  bool ownPlane_ = false;
  std::mutex mutex_;
  std::condition_variable readied_;
  AlphaView alpha_;
  bool begun_ = false;
  uint64_t made_ = 0;
  bool waiting_ = false;
  bool ready_ = false;
  bool available_ = false;
};
