#include "shape/layer_frame.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kPixel = 4;

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
  const int64_t left = std::max(a.left, b.left);
  const int64_t top = std::max(a.top, b.top);
  const int64_t right = std::min(a.left + a.width, b.left + b.width);
  const int64_t bottom = std::min(a.top + a.height, b.top + b.height);
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

// Keeps the part `keep` (inside `image`) as a keep.width-wide image at the
// front. Every row moves to an earlier or the same place, so front to back
// never reads what it has written.
void cropInPlace(uint8_t* rgba, const PixelRect& image, const PixelRect& keep) {
  if (keep.left == image.left && keep.top == image.top && keep.width == image.width) return;
  const size_t rowBytes = size_t(keep.width) * kPixel;
  for (int64_t y = 0; y < keep.height; ++y) {
    const size_t from =
        (size_t(keep.top - image.top + y) * size_t(image.width) + size_t(keep.left - image.left)) *
        kPixel;
    std::memmove(rgba + size_t(y) * rowBytes, rgba + from, rowBytes);
  }
}

// Spreads `image` at the front into `into`, which holds it, clearing what
// lies around it. Every row moves to a later or the same place, so back to
// front never reads what it has written.
void expandInPlace(uint8_t* rgba, const PixelRect& image, const PixelRect& into) {
  const size_t rowBytes = size_t(image.width) * kPixel;
  const size_t intoRowBytes = size_t(into.width) * kPixel;
  const size_t before = size_t(image.left - into.left) * kPixel;
  const size_t after = intoRowBytes - before - rowBytes;
  const size_t above = size_t(image.top - into.top);
  const size_t total = size_t(into.height) * intoRowBytes;
  const size_t below = total - (above + size_t(image.height)) * intoRowBytes;
  std::memset(rgba + total - below, 0, below);
  for (int64_t y = image.height - 1; y >= 0; --y) {
    uint8_t* row = rgba + (above + size_t(y)) * intoRowBytes;
    std::memmove(row + before, rgba + size_t(y) * rowBytes, rowBytes);
    std::memset(row, 0, before);
    std::memset(row + before + rowBytes, 0, after);
  }
  std::memset(rgba, 0, above * intoRowBytes);
}

}  // namespace

bool opaqueBounds(const uint8_t* rgba, const PixelRect& layer, PixelRect* box) {
  int64_t left = layer.width, right = -1, top = -1, bottom = -1;
  for (int64_t y = 0; y < layer.height; ++y) {
    const uint8_t* row = rgba + size_t(y) * size_t(layer.width) * kPixel;
    int64_t first = -1, last = -1;
    for (int64_t x = 0; x < layer.width; ++x) {
      if (row[size_t(x) * kPixel + 3] == 0) continue;
      if (first < 0) first = x;
      last = x;
    }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (top < 0) return false;
  *box = {layer.left + left, layer.top + top, right - left + 1, bottom - top + 1};
  return true;
}

PixelRect writtenRect(FrameMode mode, const PixelRect& layer, int64_t canvasWidth,
                      int64_t canvasHeight, const PixelRect& trimmed, int64_t pad) {
  PixelRect rect = layer;
  if (mode == FrameMode::kCanvas) rect = {0, 0, canvasWidth, canvasHeight};
  if (mode == FrameMode::kTrim) rect = trimmed;
  return {rect.left - pad, rect.top - pad, rect.width + 2 * pad, rect.height + 2 * pad};
}

void frameInPlace(uint8_t* rgba, const PixelRect& layer, const PixelRect& into) {
  // Cut what lies outside, then spread what is left into place.
  const PixelRect kept = intersection(layer, into);
  if (kept.width == 0 || kept.height == 0) {
    std::memset(rgba, 0, size_t(into.width) * size_t(into.height) * kPixel);
    return;
  }
  cropInPlace(rgba, layer, kept);
  expandInPlace(rgba, kept, into);
}
