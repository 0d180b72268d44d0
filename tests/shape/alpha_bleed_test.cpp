// -bleed: the colour of transparent pixels from their visible neighbours,
// against full passes over the image, a round at a time.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "random_layers.h"
#include "shape/alpha_bleed.h"

namespace {

// Full passes over the image, a round at a time, from a copy of the last.
Pixels slowBleed(Pixels rgba, int64_t width, int64_t height, uint32_t rounds) {
  // filled marks each pixel whose colour counts as known, seeded from a nonzero alpha at byte p *
  // 4 + 3; alpha bytes are only read, never written.
  std::vector<bool> filled(size_t(width * height));
  for (size_t p = 0; p < filled.size(); ++p) filled[p] = rgba[p * 4 + 3] != 0;
  for (uint32_t round = 0; round < rounds; ++round) {
    // Each round reads colours and filled flags only from these snapshots, so a pixel filled in
    // this round cannot feed its neighbour until the next one, and one round spreads exactly one
    // ring outward.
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
            // The eight surrounding pixels, skipping the centre and any that fall off the edges,
            // so corners have three neighbours and edges five.
            if (ny < 0 || nx < 0 || ny >= height || nx >= width || (nx == x && ny == y)) continue;
            const size_t q = size_t(ny * width + nx);
            if (!wasFilled[q]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += before[q * 4 + size_t(c)];
            ++n;
          }
        }
        if (n == 0) continue;
        // Rounded mean of the known neighbours: with 9 and 4 the red is (13 + 1) / 2 = 7.
        for (int c = 0; c < 3; ++c) rgba[p * 4 + size_t(c)] = uint8_t((sum[c] + n / 2) / n);
        filled[p] = true;
        any = true;
      }
    }
    // Stops once a round fills nothing, so kBleedAll on an all-clear or all-filled image ends
    // after one pass.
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
  // Cases cover 1 x 1 images full and empty, single rows and columns, sparse layers cut short at
  // one to three rounds, and a fully transparent strip that must stay as it was.
  const Case cases[] = {{1, 1, 100, kBleedAll}, {1, 1, 0, kBleedAll}, {1, 9, 20, kBleedAll},
                        {9, 1, 20, 2},          {17, 13, 3, 1},      {17, 13, 3, 3},
                        {31, 29, 1, kBleedAll}, {40, 40, 50, 2},     {64, 3, 0, kBleedAll}};
  for (const Case& c : cases) {
    for (int trial = 0; trial < 4; ++trial) {
      Pixels layer = randomLayer(random, c.width, c.height, c.opaquePercent);
      const Pixels expected = slowBleed(layer, c.width, c.height, c.rounds);
      ASSERT_TRUE(bleedColours(layer.data(), c.width, c.height, c.rounds));
      ASSERT_EQ(layer, expected) << c.width << " x " << c.height << ", " << c.opaquePercent
                                 << " % opaque, " << c.rounds << " rounds";
    }
  }
}

TEST(AlphaBleed, OnePixelSpreadsOverTheWholeImageAndAlphaStays) {
  const int64_t width = 5, height = 4;
  Pixels rgba(size_t(width * height) * 4, 0);
  // The seed is pixel (3, 2): byte (2 * 5 + 3) * 4 = 52; alpha 1 is enough to count as visible.
  const size_t seed = size_t(2 * width + 3) * 4;
  rgba[seed] = 200, rgba[seed + 1] = 100, rgba[seed + 2] = 7, rgba[seed + 3] = 1;
  ASSERT_TRUE(bleedColours(rgba.data(), width, height, kBleedAll));
  for (size_t p = 0; p < size_t(width * height); ++p) {
    EXPECT_EQ(rgba[p * 4], 200);
    EXPECT_EQ(rgba[p * 4 + 1], 100);
    EXPECT_EQ(rgba[p * 4 + 2], 7);
    // Only the seed keeps a nonzero alpha; bleeding changes colours alone.
    EXPECT_EQ(rgba[p * 4 + 3], p * 4 == seed ? 1 : 0);
  }
}

TEST(AlphaBleed, FewerRoundsLeaveFarPixelsAsTheyWere) {
  Pixels rgba = {9, 9, 9, 255, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  // Only pixel 0 is visible: round one gives pixel 1 its 9s, round two gives pixel 2 those of
  // pixel 1, and pixel 3, three away, keeps 7, 8, 9.
  ASSERT_TRUE(bleedColours(rgba.data(), 4, 1, 2));
  EXPECT_EQ(rgba, (Pixels{9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 0, 7, 8, 9, 0}));
  // Zero rounds changes nothing at all.
  ASSERT_TRUE(bleedColours(rgba.data(), 4, 1, 0));
  EXPECT_EQ(rgba[12], 7);
}

}  // namespace
