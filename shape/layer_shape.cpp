#include "shape/layer_shape.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Alpha times the factor of each pixel of a row, `factors` one per pixel.
// Alpha side by side (a row being put together) is the common case, and
// its own loop, which the compiler turns into vector code.
void multiplyRow(uint8_t* alpha, size_t stride, const uint8_t* factors, size_t n) {
  if (stride == 1) {
    for (size_t i = 0; i < n; ++i) alpha[i] = mulAlpha(alpha[i], factors[i]);
    return;
  }
  for (size_t i = 0; i < n; ++i) alpha[i * stride] = mulAlpha(alpha[i * stride], factors[i]);
}

void multiplyRowBy(uint8_t* alpha, size_t stride, uint8_t factor, size_t n) {
  if (factor == 255) return;
  if (stride == 1) {
    for (size_t i = 0; i < n; ++i) alpha[i] = mulAlpha(alpha[i], factor);
    return;
  }
  for (size_t i = 0; i < n; ++i) alpha[i * stride] = mulAlpha(alpha[i * stride], factor);
}

// Factors over a rectangle of document pixels, one every `step` bytes,
// rows one after another; `outside` beyond it.
struct Factors {
  const uint8_t* values = nullptr;
  size_t step = 1;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t outside = 0;
};

Factors factorsOf(const MaskPlane& plane) {
  return {plane.values.get(), 1, plane.left, plane.top, plane.width, plane.height, plane.outside};
}

Factors factorsOf(const AlphaView& view) {
  return {view.alpha, view.stride, view.left, view.top, view.width, view.height, 0};
}

// Every pixel of the layer times the factor at its place, each first
// looked up in `table` (a density) when there is one.
void multiplyByPlane(const AlphaView& layer, const Factors& plane, const uint8_t* table) {
  if (layer.width <= 0 || layer.height <= 0) return;
  const int64_t layerRight = int64_t(layer.left) + layer.width;
  const int64_t planeRight = int64_t(plane.left) + plane.width;
  const int64_t from = std::max<int64_t>(layer.left, plane.left);
  const int64_t to = std::min<int64_t>(layerRight, planeRight);
  const uint8_t outside = table ? table[plane.outside] : plane.outside;
  const size_t w = size_t(layer.width);
  for (int32_t row = 0; row < layer.height; ++row) {
    uint8_t* alpha = layer.alpha + size_t(row) * w * layer.stride;
    const int64_t y = int64_t(layer.top) + row;
    const bool rowInside = plane.values && y >= plane.top && y < int64_t(plane.top) + plane.height;
    if (!rowInside || from >= to) {
      multiplyRowBy(alpha, layer.stride, outside, w);
      continue;
    }
    // Outside on the left, the plane's values, outside on the right.
    const size_t left = size_t(from - layer.left);
    const size_t inside = size_t(to - from);
    multiplyRowBy(alpha, layer.stride, outside, left);
    const uint8_t* values = plane.values + (size_t(y - plane.top) * size_t(plane.width) +
                                            size_t(from - plane.left)) * plane.step;
    if (!table && plane.step == 1) {
      multiplyRow(alpha + left * layer.stride, layer.stride, values, inside);
    } else if (!table && plane.step == 4 && layer.stride == 1) {
      // A row against a base's alpha in its RGBA pixels.
      uint8_t* to = alpha + left;
      for (size_t i = 0; i < inside; ++i) to[i] = mulAlpha(to[i], values[4 * i]);
    } else {
      uint8_t factors[1024];
      for (size_t done = 0; done < inside; done += sizeof factors) {
        const size_t n = std::min(inside - done, sizeof factors);
        const uint8_t* at = values + done * plane.step;
        if (table) {
          for (size_t i = 0; i < n; ++i) factors[i] = table[at[i * plane.step]];
        } else {
          for (size_t i = 0; i < n; ++i) factors[i] = at[i * plane.step];
        }
        multiplyRow(alpha + (left + done) * layer.stride, layer.stride, factors, n);
      }
    }
    multiplyRowBy(alpha + (left + inside) * layer.stride, layer.stride, outside,
                  w - left - inside);
  }
}

void densityTable(uint8_t density, uint8_t table[256]) {
  for (int m = 0; m < 256; ++m) table[m] = maskAtDensity(uint8_t(m), density);
}

}  // namespace

AlphaView rgbaAlpha(uint8_t* rgba, int32_t left, int32_t top, int32_t width, int32_t height) {
  AlphaView view;
  view.alpha = rgba + 3;
  view.stride = 4;
  view.left = left;
  view.top = top;
  view.width = width;
  view.height = height;
  return view;
}

// (alpha x factor + 127) / 255, in 16 bits without a division: for every
// product of two bytes, t = product + 128 gives (t + t / 256) / 256 the
// same (the shaping tests try all 65536 pairs), and nothing passes 16 bits.
uint8_t mulAlpha(uint8_t alpha, uint8_t factor) {
  const uint16_t t = uint16_t(alpha * factor + 128);
  return uint8_t(uint16_t(t + (t >> 8)) >> 8);
}

uint8_t maskAtDensity(uint8_t value, uint8_t density) {
  return uint8_t(255 - ((255 - uint32_t(value)) * density + 127) / 255);
}

void applyMasks(const AlphaView& layer, const std::vector<DensityMask>& masks) {
  for (const DensityMask& mask : masks) {
    if (!mask.plane) continue;
    // At full density every value is itself.
    uint8_t table[256];
    if (mask.density != 255) densityTable(mask.density, table);
    multiplyByPlane(layer, factorsOf(*mask.plane), mask.density != 255 ? table : nullptr);
  }
}

// The factors are the same for every pixel, so their chain, each rounded
// in turn, is one table of what each alpha becomes: one pass, not one per
// factor.
void applyOpacity(const AlphaView& layer, const std::vector<uint8_t>& opacities) {
  if (layer.width <= 0 || layer.height <= 0 || opacities.empty()) return;
  // Alpha side by side (a row being put together): a few pixels at a time
  // in 16 bits, every factor over them in turn, in vector code, beats a
  // lookup per pixel.
  if (layer.stride == 1) {
    const size_t count = size_t(layer.width) * size_t(layer.height);
    constexpr size_t kBlock = 64;
    uint8_t* alpha = layer.alpha;
    for (size_t at = 0; at < count; at += kBlock) {
      const size_t n = std::min(kBlock, count - at);
      uint16_t v[kBlock];
      for (size_t i = 0; i < n; ++i) v[i] = alpha[at + i];
      for (uint8_t opacity : opacities)
        for (size_t i = 0; i < n; ++i) v[i] = mulAlpha(uint8_t(v[i]), opacity);
      for (size_t i = 0; i < n; ++i) alpha[at + i] = uint8_t(v[i]);
    }
    return;
  }
  uint8_t table[256];
  for (int a = 0; a < 256; ++a) {
    uint8_t v = uint8_t(a);
    for (uint8_t opacity : opacities) v = mulAlpha(v, opacity);
    table[a] = v;
  }
  const size_t count = size_t(layer.width) * size_t(layer.height);
  uint8_t* alpha = layer.alpha;
  const size_t stride = layer.stride;
  for (size_t i = 0; i < count; ++i) alpha[i * stride] = table[alpha[i * stride]];
}

void applyClip(const AlphaView& layer, const MaskPlane& baseAlpha) {
  multiplyByPlane(layer, factorsOf(baseAlpha), nullptr);
}

void applyClip(const AlphaView& layer, const AlphaView& baseAlpha) {
  multiplyByPlane(layer, factorsOf(baseAlpha), nullptr);
}

void shapeLayer(const AlphaView& layer, const LayerShape& shape) {
  applyMasks(layer, shape.masks);
  applyOpacity(layer, shape.opacities);
  if (shape.clipBase) {
    applyClip(layer, *shape.clipBase);
  } else if (shape.clipAlpha) {
    applyClip(layer, *shape.clipAlpha);
  }
}

bool alphaPlaneOf(const AlphaView& layer, MaskPlane* plane) {
  plane->left = layer.left;
  plane->top = layer.top;
  plane->width = layer.width > 0 && layer.height > 0 ? layer.width : 0;
  plane->height = layer.width > 0 && layer.height > 0 ? layer.height : 0;
  plane->outside = 0;
  const size_t count = size_t(plane->width) * size_t(plane->height);
  if (count == 0) return true;
  if (!plane->reserve(count)) return false;
  for (size_t i = 0; i < count; ++i) plane->values[i] = layer.alpha[i * layer.stride];
  return true;
}
