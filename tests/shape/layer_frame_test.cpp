// The written image's rectangle, and framing in place against copying
// pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "random_layers.h"
#include "shape/layer_frame.h"

namespace {

// Each pixel of `into` from the layer where it covers it, else clear.
Pixels slowFrame(const Pixels& layer, const PixelRect& from, const PixelRect& into) {
  Pixels out(size_t(into.width * into.height) * 4, 0);
  for (int64_t y = 0; y < into.height; ++y) {
    for (int64_t x = 0; x < into.width; ++x) {
      const int64_t lx = into.left + x - from.left, ly = into.top + y - from.top;
      if (lx < 0 || ly < 0 || lx >= from.width || ly >= from.height) continue;
      for (int c = 0; c < 4; ++c)
        out[size_t(y * into.width + x) * 4 + size_t(c)] = layer[size_t(ly * from.width + lx) * 4 + size_t(c)];
    }
  }
  return out;
}

TEST(LayerFrame, FramingInPlaceMatchesCopyingPixelByPixel) {
  std::mt19937 random(11);
  const PixelRect layer = {3, -2, 7, 5};
  const PixelRect targets[] = {
      layer,                  // as it is
      {0, 0, 10, 6},          // a canvas cutting its top
      {-4, -6, 20, 15},       // a canvas around it
      {4, -1, 3, 2},          // inside it
      {8, 1, 6, 9},           // overlapping its right and bottom
      {-10, 5, 4, 4},         // wholly outside
      {3, -2, 1, 1},          // its first pixel
      {2, -3, 9, 7},          // padded by one
  };
  for (const PixelRect& into : targets) {
    const Pixels pixels = randomLayer(random, layer.width, layer.height, 60);
    Pixels memory = pixels;
    memory.resize(size_t(std::max(layer.width * layer.height, into.width * into.height)) * 4, 0xCD);
    frameInPlace(memory.data(), layer, into);
    memory.resize(size_t(into.width * into.height) * 4);
    EXPECT_EQ(memory, slowFrame(pixels, layer, into))
        << into.left << "," << into.top << " " << into.width << " x " << into.height;
  }
}

TEST(LayerFrame, WrittenRectangleAndOpaqueBounds) {
  // Alpha above 0 only at (1, 1) and (3, 2) of a 5 x 4 layer at (10, 20).
  const PixelRect layer = {10, 20, 5, 4};
  Pixels rgba(5 * 4 * 4, 0);
  rgba[size_t(1 * 5 + 1) * 4 + 3] = 1;
  rgba[size_t(2 * 5 + 3) * 4 + 3] = 255;
  PixelRect box;
  ASSERT_TRUE(opaqueBounds(rgba.data(), layer, &box));
  EXPECT_EQ(std::vector<int64_t>({box.left, box.top, box.width, box.height}),
            std::vector<int64_t>({11, 21, 3, 2}));
  const Pixels clear(5 * 4 * 4, 0);
  EXPECT_FALSE(opaqueBounds(clear.data(), layer, &box));

  struct Case {
    FrameMode mode;
    int64_t pad;
    PixelRect expected;
  };
  const Case cases[] = {{FrameMode::kLayer, 0, layer},
                        {FrameMode::kLayer, 2, {8, 18, 9, 8}},
                        {FrameMode::kCanvas, 0, {0, 0, 64, 32}},
                        {FrameMode::kCanvas, 1, {-1, -1, 66, 34}},
                        {FrameMode::kTrim, 0, {11, 21, 3, 2}},
                        {FrameMode::kTrim, 3, {8, 18, 9, 8}}};
  for (const Case& c : cases) {
    const PixelRect r = writtenRect(c.mode, layer, 64, 32, {11, 21, 3, 2}, c.pad);
    EXPECT_EQ(std::vector<int64_t>({r.left, r.top, r.width, r.height}),
              std::vector<int64_t>({c.expected.left, c.expected.top, c.expected.width, c.expected.height}));
  }
}

}  // namespace
