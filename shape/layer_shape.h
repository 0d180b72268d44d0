// The steps that change a decoded layer on request, over its RGBA bytes in
// its place in the document. Each multiplies alpha by a factor per pixel,
// with its own rounding: alpha = (alpha x f + 127) / 255 in integers; the
// colours never change. shapeLayer() composes them in their one order:
//   1. -masks    the layer's mask, then its groups' masks, innermost out
//   2. -opacity  the layer's opacity, its fill, then its groups'
//                opacities, innermost out
//   3. -clip     the clipping base's alpha (0 outside its rectangle)
// A factor of 255 leaves alpha as it is, so nothing is done for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "psd/pixel_types.h"

// A layer's alpha bytes: one every `stride` bytes, rows of width pixels
// one after another, the first at document pixel (left, top).
struct AlphaView {
  uint8_t* alpha = nullptr;
  size_t stride = 4;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The alpha of width x height RGBA pixels at (left, top).
AlphaView rgbaAlpha(uint8_t* rgba, int32_t left, int32_t top, int32_t width, int32_t height);

// A mask and its density d: each value m, the default colour outside the
// rectangle included, becomes 255 - round((255 - m) x d / 255).
struct DensityMask {
  const MaskPlane* plane = nullptr;
  uint8_t density = 255;
};

struct LayerShape {
  std::vector<DensityMask> masks;  // in the order applied
  std::vector<uint8_t> opacities;  // in the order applied
  // The clipping base's alpha: a plane of its own, or else in its pixels.
  const MaskPlane* clipBase = nullptr;
  const AlphaView* clipAlpha = nullptr;
};

uint8_t mulAlpha(uint8_t alpha, uint8_t factor);
uint8_t maskAtDensity(uint8_t value, uint8_t density);

// -masks
void applyMasks(const AlphaView& layer, const std::vector<DensityMask>& masks);
// -opacity
void applyOpacity(const AlphaView& layer, const std::vector<uint8_t>& opacities);
// -clip: the base's alpha as a plane over its rectangle, 0 outside it.
void applyClip(const AlphaView& layer, const MaskPlane& baseAlpha);
// The same with the base's alpha where it lies, in its pixels.
void applyClip(const AlphaView& layer, const AlphaView& baseAlpha);

// The three in their order, each where it has anything to do.
void shapeLayer(const AlphaView& layer, const LayerShape& shape);

// A copy of the alpha as a plane over the layer's rectangle, 0 outside:
// what a layer clipped to this one is multiplied by. The plane's memory is
// reused when it is enough. False when the memory for it cannot be had.
bool alphaPlaneOf(const AlphaView& layer, MaskPlane* plane);
