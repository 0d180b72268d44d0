// The written image's rectangle, framing in place and the colour bleed,
// each against the obvious way of doing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "shape/alpha_bleed.h"
#include "shape/layer_frame.h"

namespace {

using Pixels = std::vector<uint8_t>;

Pixels randomLayer(std::mt19937& random, int64_t width, int64_t height, int opaquePercent) {
  Pixels rgba(size_t(width * height) * 4);
  for (size_t p = 0; p < rgba.size() / 4; ++p) {
    for (int c = 0; c < 3; ++c) rgba[p * 4 + size_t(c)] = uint8_t(random());
    // 1 + draw % 255 keeps a visible pixel's alpha in 1..255, so it never reads as transparent;
    // transparent pixels still get random colours, which the bleed must overwrite.
    rgba[p * 4 + 3] = int(random() % 100) < opaquePercent ? uint8_t(1 + random() % 255) : 0;
  }
  return rgba;
}

// Full passes over the image, a round at a time, from a copy of the last.
Pixels slowBleed(Pixels rgba, int64_t width, int64_t height, uint32_t rounds) {
  // Known-colour flags start from alpha alone, and alpha is never written here.
  std::vector<bool> filled(size_t(width * height));
  for (size_t p = 0; p < filled.size(); ++p) filled[p] = rgba[p * 4 + 3] != 0;
  for (uint32_t round = 0; round < rounds; ++round) {
    // The snapshots keep a round from feeding on pixels it filled itself, so rounds grow one ring
    // at a time.
    const Pixels before = rgba;
    const std::vector<bool> wasFilled = filled;
    bool any = false;
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        const size_t p = size_t(y * width + x);
        if (wasFilled[p]) continue;
        uint32_t sum[3] = {0, 0, 0}, n = 0;
        for (int64_t ny = y - 1; ny <= y + 1; ++ny) {
          for (int64_t nx = x - 1; nx <= x + 1; ++nx) {
            if (ny < 0 || nx < 0 || ny >= height || nx >= width || (nx == x && ny == y)) continue;
            const size_t q = size_t(ny * width + nx);
            if (!wasFilled[q]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += before[q * 4 + size_t(c)];
            ++n;
          }
        }
        if (n == 0) continue;
        // Rounded mean; three neighbours of 10, 10, 11 give (31 + 1) / 3 = 10.
        for (int c = 0; c < 3; ++c) rgba[p * 4 + size_t(c)] = uint8_t((sum[c] + n / 2) / n);
        filled[p] = true;
        any = true;
      }
    }
    // No pixel filled means later rounds would change nothing either.
    if (!any) break;
  }
  return rgba;
}

TEST(AlphaBleed, MatchesFullPassesOnRandomLayers) {
  std::mt19937 random(7);
  struct Case {
    int64_t width, height;
    int opaquePercent;
    uint32_t rounds;
  };
  const Case cases[] = {{1, 1, 100, kBleedAll}, {1, 1, 0, kBleedAll}, {1, 9, 20, kBleedAll},
                        {9, 1, 20, 2},          {17, 13, 3, 1},      {17, 13, 3, 3},
                        {31, 29, 1, kBleedAll}, {40, 40, 50, 2},     {64, 3, 0, kBleedAll}};
  for (const Case& c : cases) {
    for (int trial = 0; trial < 4; ++trial) {
      Pixels layer = randomLayer(random, c.width, c.height, c.opaquePercent);
      const Pixels expected = slowBleed(layer, c.width, c.height, c.rounds);
      // bleedColours works in place on the layer's bytes and must agree byte for byte, transparent
      // pixels' alpha included.
      ASSERT_TRUE(bleedColours(layer.data(), c.width, c.height, c.rounds));
      ASSERT_EQ(layer, expected) << c.width << " x " << c.height << ", " << c.opaquePercent
                                 << " % opaque, " << c.rounds << " rounds";
    }
  }
}

TEST(AlphaBleed, OnePixelSpreadsOverTheWholeImageAndAlphaStays) {
  const int64_t width = 5, height = 4;
  Pixels rgba(size_t(width * height) * 4, 0);
  // Pixel (3, 2) of the 5 x 4 image, at byte 52.
  const size_t seed = size_t(2 * width + 3) * 4;
  rgba[seed] = 200, rgba[seed + 1] = 100, rgba[seed + 2] = 7, rgba[seed + 3] = 1;
  ASSERT_TRUE(bleedColours(rgba.data(), width, height, kBleedAll));
  for (size_t p = 0; p < size_t(width * height); ++p) {
    EXPECT_EQ(rgba[p * 4], 200);
    EXPECT_EQ(rgba[p * 4 + 1], 100);
    EXPECT_EQ(rgba[p * 4 + 2], 7);
    EXPECT_EQ(rgba[p * 4 + 3], p * 4 == seed ? 1 : 0);
  }
}

TEST(AlphaBleed, FewerRoundsLeaveFarPixelsAsTheyWere) {
  Pixels rgba = {9, 9, 9, 255, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  // Two rounds reach pixels 1 and 2 of the row; pixel 3 keeps its own colour.
  ASSERT_TRUE(bleedColours(rgba.data(), 4, 1, 2));
  EXPECT_EQ(rgba, (Pixels{9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 0, 7, 8, 9, 0}));
  ASSERT_TRUE(bleedColours(rgba.data(), 4, 1, 0));
  EXPECT_EQ(rgba[12], 7);
}

// Each pixel of `into` from the layer where it covers it, else clear.
Pixels slowFrame(const Pixels& layer, const PixelRect& from, const PixelRect& into) {
  // Zero-filled, so every pixel of `into` that the layer does not cover comes out (0, 0, 0, 0).
  Pixels out(size_t(into.width * into.height) * 4, 0);
  for (int64_t y = 0; y < into.height; ++y) {
    for (int64_t x = 0; x < into.width; ++x) {
      // From `into` coordinates to the layer's: for into (0, 0) and the layer at (3, -2), x = 3, y
      // = 0 gives lx = 0, ly = 2.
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
    // frameInPlace rearranges the pixels in the same memory, so the buffer must hold the larger of
    // the two images; the 0xCD filler makes any byte it fails to write or clear show up in the
    // comparison.
    memory.resize(size_t(std::max(layer.width * layer.height, into.width * into.height)) * 4, 0xCD);
    frameInPlace(memory.data(), layer, into);
    // Only the first into.width x into.height pixels are the framed image.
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
  // The box of pixels with alpha above 0: columns 1 to 3 and rows 1 to 2 of the layer give left
  // 11, top 21, width 3, height 2.
  ASSERT_TRUE(opaqueBounds(rgba.data(), layer, &box));
  EXPECT_EQ(std::vector<int64_t>({box.left, box.top, box.width, box.height}),
            std::vector<int64_t>({11, 21, 3, 2}));
  const Pixels clear(5 * 4 * 4, 0);
  // A layer with no visible pixel has no box, and the call returns false.
  EXPECT_FALSE(opaqueBounds(clear.data(), layer, &box));

  struct Case {
    FrameMode mode;
    int64_t pad;
    PixelRect expected;
  };
  // Pad grows every side: kLayer with 2 gives 10 - 2, 20 - 2, 5 + 4, 4 + 4; kCanvas starts from
  // the 64 x 32 canvas at the origin; kTrim starts from the box passed in.
  const Case cases[] = {{FrameMode::kLayer, 0, layer},
                        {FrameMode::kLayer, 2, {8, 18, 9, 8}},
                        {FrameMode::kCanvas, 0, {0, 0, 64, 32}},
                        {FrameMode::kCanvas, 1, {-1, -1, 66, 34}},
                        {FrameMode::kTrim, 0, {11, 21, 3, 2}},
                        {FrameMode::kTrim, 3, {8, 18, 9, 8}}};
  for (const Case& c : cases) {
    // Arguments: mode, the layer's rectangle, canvas width and height, the trimmed box, then the
    // pad.
    const PixelRect r = writtenRect(c.mode, layer, 64, 32, {11, 21, 3, 2}, c.pad);
    EXPECT_EQ(std::vector<int64_t>({r.left, r.top, r.width, r.height}),
              std::vector<int64_t>({c.expected.left, c.expected.top, c.expected.width, c.expected.height}));
  }
}

}  // namespace
