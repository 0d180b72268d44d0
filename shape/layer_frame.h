// The rectangle a layer's file holds, and moving the layer's RGBA pixels
// into it in place. The written image is the layer's own rectangle unless
// asked for otherwise:
//   -canvas  the document's rectangle (what lies outside it is cut)
//   -trim    the smallest rectangle around the pixels with alpha > 0
//   -pad N   N transparent pixels on every side of either
// Pixels of the written image that the layer does not cover are (0, 0, 0, 0).
#pragma once

#include <cstdint>

// A rectangle in document pixels.
struct PixelRect {
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;
};

enum class FrameMode { kLayer, kCanvas, kTrim };

// What is asked for every layer's file.
struct FrameRequest {
  FrameMode mode = FrameMode::kLayer;
  int64_t pad = 0;
  uint32_t bleedRounds = 0;  // kBleedAll: until no pixel is left to reach
  bool reshapes() const { return mode != FrameMode::kLayer || pad > 0; }
  bool any() const { return reshapes() || bleedRounds > 0; }
};

// The smallest rectangle, in document pixels, around the pixels of `layer`
// whose alpha is above 0; false when there are none.
bool opaqueBounds(const uint8_t* rgba, const PixelRect& layer, PixelRect* box);

// The written image's rectangle: the layer's, the canvas's or `trimmed`
// (opaqueBounds' answer), grown by `pad` on every side.
PixelRect writtenRect(FrameMode mode, const PixelRect& layer, int64_t canvasWidth,
                      int64_t canvasHeight, const PixelRect& trimmed, int64_t pad);

// Turns the layer's pixels at the front of `rgba` into the image of `into`,
// in the same memory, which must hold 4 x the larger of the two areas.
void frameInPlace(uint8_t* rgba, const PixelRect& layer, const PixelRect& into);
