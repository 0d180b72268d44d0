// The shaping steps on a few pixels: the rounding of each factor, masks
// smaller and larger than the layer with either default colour, density,
// and the one order of the steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psd/pixel_types.h"
#include "shape/layer_shape.h"

namespace {

// A plane over (left, top) of width x height with the given values.
MaskPlane plane(int32_t left, int32_t top, int32_t width, int32_t height, std::vector<uint8_t> values,
                uint8_t outside) {
  MaskPlane p;
  p.left = left;
  p.top = top;
  p.width = width;
  p.height = height;
  p.outside = outside;
  p.values.reset(static_cast<uint8_t*>(std::malloc(values.size() + 1)));
  std::memcpy(p.values.get(), values.data(), values.size());
  return p;
}

// 3 x 2 RGBA pixels at (10, 20), alpha 255, 200, 128 / 100, 50, 1; colours
// 1, 2, 3 in every pixel.
std::vector<uint8_t> layer() {
  std::vector<uint8_t> rgba;
  for (uint8_t a : {255, 200, 128, 100, 50, 1}) rgba.insert(rgba.end(), {1, 2, 3, a});
  return rgba;
}

std::vector<int> alphas(const std::vector<uint8_t>& rgba) {
  std::vector<int> out;
  for (size_t i = 3; i < rgba.size(); i += 4) out.push_back(rgba[i]);
  return out;
}

int mul(int a, int f) { return (a * f + 127) / 255; }

TEST(LayerShape, EachFactorRoundsOnItsOwn) {
  EXPECT_EQ(mulAlpha(255, 255), 255);
  EXPECT_EQ(mulAlpha(200, 255), 200);
  EXPECT_EQ(mulAlpha(255, 0), 0);
  EXPECT_EQ(mulAlpha(1, 128), 1);    // 128.5 / 255 rounds up
  EXPECT_EQ(mulAlpha(1, 127), 0);
  EXPECT_EQ(mulAlpha(128, 128), 64);
  // Density d: m becomes 255 - round((255 - m) x d / 255).
  EXPECT_EQ(maskAtDensity(0, 255), 0);
  EXPECT_EQ(maskAtDensity(0, 128), 127);
  EXPECT_EQ(maskAtDensity(0, 0), 255);
  EXPECT_EQ(maskAtDensity(100, 51), 255 - 31);
  EXPECT_EQ(maskAtDensity(255, 10), 255);
}

// mulAlpha is computed without a division: the same for every pair.
TEST(LayerShape, EveryProductRoundsAsTheQuotient) {
  for (int a = 0; a < 256; ++a)
    for (int f = 0; f < 256; ++f) ASSERT_EQ(mulAlpha(uint8_t(a), uint8_t(f)), mul(a, f)) << a << " " << f;
}

TEST(LayerShape, MasksAgainstTheLayerWhereverTheyLie) {
  struct Case {
    const char* what;
    MaskPlane mask;
    uint8_t density;
    std::vector<int> factors;  // per pixel of the layer
  };
  std::vector<Case> cases;
  // Inside the layer: the middle column of both rows; outside 0 or 255.
  cases.push_back({"smaller, outside 0", plane(11, 20, 1, 2, {10, 20}, 0), 255, {0, 10, 0, 0, 20, 0}});
  cases.push_back(
      {"smaller, outside 255", plane(11, 20, 1, 2, {10, 20}, 255), 255, {255, 10, 255, 255, 20, 255}});
  // Larger than the layer on every side.
  std::vector<uint8_t> big;
  for (int i = 0; i < 5 * 4; ++i) big.push_back(uint8_t(10 * i));
  cases.push_back({"larger", plane(9, 19, 5, 4, big, 0), 255, {60, 70, 80, 110, 120, 130}});
  cases.push_back({"beside it", plane(0, 0, 2, 2, {1, 2, 3, 4}, 77), 255, {77, 77, 77, 77, 77, 77}});
  cases.push_back({"density, the outside too", plane(11, 20, 1, 1, {100}, 0), 128,
                   {127, 255 - (155 * 128 + 127) / 255, 127, 127, 127, 127}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> rgba = layer();
    const std::vector<int> before = alphas(rgba);
    applyMasks(rgbaAlpha(rgba.data(), 10, 20, 3, 2), {{&c.mask, c.density}});
    std::vector<int> expected;
    for (size_t i = 0; i < before.size(); ++i) expected.push_back(mul(before[i], c.factors[i]));
    EXPECT_EQ(alphas(rgba), expected);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      EXPECT_EQ(rgba[i], 1);  // colours never change
      EXPECT_EQ(rgba[i + 2], 3);
    }
  }
}

TEST(LayerShape, StepsInTheirOrderEachRounded) {
  const MaskPlane own = plane(10, 20, 3, 2, {200, 200, 200, 200, 200, 200}, 0);
  const MaskPlane group = plane(10, 20, 3, 2, {150, 150, 150, 150, 150, 150}, 0);
  const MaskPlane base = plane(11, 21, 2, 1, {99, 180}, 0);
  LayerShape shape;
  shape.masks = {{&own, 255}, {&group, 255}};
  shape.opacities = {128, 77};
  shape.clipBase = &base;
  std::vector<uint8_t> rgba = layer();
  const std::vector<int> before = alphas(rgba);
  shapeLayer(rgbaAlpha(rgba.data(), 10, 20, 3, 2), shape);
  const int clip[] = {0, 0, 0, 0, 99, 180};
  for (size_t i = 0; i < before.size(); ++i) {
    const int expected = mul(mul(mul(mul(mul(before[i], 200), 150), 128), 77), clip[i]);
    EXPECT_EQ(alphas(rgba)[i], expected) << i;
  }
}

TEST(LayerShape, AlphaPlaneIsZeroOutsideTheLayer) {
  std::vector<uint8_t> rgba = layer();
  MaskPlane alpha;
  ASSERT_TRUE(alphaPlaneOf(rgbaAlpha(rgba.data(), 10, 20, 3, 2), &alpha));
  EXPECT_EQ(alpha.at(10, 20), 255);
  EXPECT_EQ(alpha.at(12, 21), 1);
  EXPECT_EQ(alpha.at(9, 20), 0);
  EXPECT_EQ(alpha.at(10, 22), 0);
}

}  // namespace
