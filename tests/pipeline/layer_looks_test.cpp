// -masks, -opacity and -clip over documents built here: each written
// layer's alpha against the factors worked out by hand from the records,
// the same whatever the number of writers; what is not rendered is said on
// standard error and in the manifest's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipeline/layer_looks.h"
#include "shaped_runs.h"
#include "test_support.h"

namespace {

ShapeRequest all() {
  ShapeRequest r;
  r.masks = r.opacity = r.clip = true;
  return r;
}

int mul(int a, int f) { return (a * f + 127) / 255; }

Bytes section(uint32_t type) {
  Bytes data;
  putU32(data, type);
  return taggedBlock("8BIM", "lsct", data);
}

Bytes fillOpacity(uint8_t fill) { return taggedBlock("8BIM", "iOpa", {fill, 0, 0, 0}); }

// The layer's alpha times its mask's value at each of its pixels (the mask
// a function of document x, y).
template <typename MaskAt>
std::vector<int> masked(const Bytes& alpha, int32_t left, int32_t top, int32_t w, MaskAt maskAt) {
  std::vector<int> out;
  for (size_t i = 0; i < alpha.size(); ++i)
    out.push_back(mul(alpha[i], maskAt(left + int32_t(i % size_t(w)), top + int32_t(i / size_t(w)))));
  return out;
}

TEST(Shaping, LayerMasksOfEveryKind) {
  // A 4 x 2 layer at (2, 1); alpha 255, 200, 150, 100 / 90, 60, 30, 1.
  const Bytes alpha = {255, 200, 150, 100, 90, 60, 30, 1};
  struct Case {
    const char* what;
    TestMask mask;
    Bytes values;  // the mask channel's samples
    int16_t id;
    std::vector<int> expected;
  };
  std::vector<Case> cases;
  // Smaller: the two middle columns of the top row.
  const auto small = [](uint8_t outside) {
    return [outside](int32_t x, int32_t y) {
      return y == 1 && x == 3 ? 40 : y == 1 && x == 4 ? 220 : int(outside);
    };
  };
  cases.push_back({"smaller, default 0", maskAt(3, 1, 2, 1, 0), {40, 220}, -2,
                   masked(alpha, 2, 1, 4, small(0))});
  cases.push_back({"smaller, default 255", maskAt(3, 1, 2, 1, 255), {40, 220}, -2,
                   masked(alpha, 2, 1, 4, small(255))});
  // Larger: 8 x 4 from (0, 0), value 7 x + 30 y.
  Bytes large;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) large.push_back(uint8_t(7 * x + 30 * y));
  const auto ramp = [](int32_t x, int32_t y) { return 7 * x + 30 * y; };
  cases.push_back({"larger", maskAt(0, 0, 8, 4, 0), large, -2, masked(alpha, 2, 1, 4, ramp)});
  TestMask disabled = maskAt(3, 1, 2, 1, 0);
  disabled.flags = 0x02;
  cases.push_back({"disabled", disabled, {40, 220}, -2, std::vector<int>(alpha.begin(), alpha.end())});
  TestMask dense = maskAt(3, 1, 2, 1, 0);
  dense.density = 102;
  const auto atDensity = [](int m) { return 255 - ((255 - m) * 102 + 127) / 255; };
  cases.push_back({"density", dense, {40, 220}, -2, masked(alpha, 2, 1, 4, [&](int32_t x, int32_t y) {
                     return atDensity(small(0)(x, y));
                   })});
  TestMask feathered = maskAt(3, 1, 2, 1, 0);
  feathered.feather = 2.5;
  cases.push_back({"feathered", feathered, {40, 220}, -2, std::vector<int>(alpha.begin(), alpha.end())});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDocument doc;
    doc.width = doc.height = 8;
    TestLayer layer = pixels(2, 1, 4, 2, alpha, "m");
    addMask(layer, c.mask, c.values, c.id);
    doc.layers = {layer};
    const Shaped plain = shape(doc.build(), ShapeRequest(), 0);
    EXPECT_EQ(alphaOf(plain.files["0-m.tga"]), std::vector<int>(alpha.begin(), alpha.end()));
    const Shaped run = shapeEveryWay(doc.build(), all());
    const Bytes& file = run.files["0-m.tga"];
    EXPECT_EQ(alphaOf(file), c.expected);
    for (size_t i = 0; i < file.size(); i += 4) EXPECT_EQ(file[i], 10);
    const bool feather = c.mask.feather > 0;
    EXPECT_EQ(run.err.find("feathered") != std::string::npos, feather) << run.err;
    ASSERT_EQ(run.outcomes.size(), 1u);
    EXPECT_EQ(run.outcomes[0].maskApplied, !feather && !(c.mask.flags & 0x02));
    EXPECT_EQ(plain.outcomes[0].notRendered,
              feather ? std::vector<std::string>{"maskFeather"}
                      : c.mask.flags & 0x02 ? std::vector<std::string>{}
                                            : std::vector<std::string>{"mask"});
  }
}

TEST(Shaping, SixteenBitMaskAndTheRealUserMask) {
  // 16-bit: every sample v x 257 + 100 comes to v (rounded).
  TestDocument deep;
  deep.depth = 16;
  deep.layersInLr16 = true;
  TestLayer layer = layerAt(0, 0, 1, 3, "d");
  const std::vector<uint16_t> alpha16 = {65535, 65535, 32896};
  layer.channels = {rawChannel(-1, bigEndian16(alpha16)), rawChannel(0, bigEndian16({0, 0, 0})),
                    rawChannel(1, bigEndian16({0, 0, 0})), rawChannel(2, bigEndian16({0, 0, 0}))};
  layer.maskData = maskData(maskAt(0, 0, 3, 1, 0));
  layer.channels.push_back(rawChannel(-2, bigEndian16({0, 100 * 257 + 100, 65535})));
  deep.layers = {layer};
  const Shaped run = shapeEveryWay(deep.build(), all());
  EXPECT_EQ(alphaOf(run.files["0-d.tga"]), (std::vector<int>{0, 100, 128}));

  // Both -2 and -3 with the real fields: the -3 channel at the real
  // rectangle, with the real default colour.
  TestDocument doc;
  TestLayer real = pixels(0, 0, 3, 1, {255, 255, 255}, "r");
  TestMask both = maskAt(0, 0, 3, 1, 0);
  both.real = true;
  both.realLeft = 1;
  both.realRight = 2;
  both.realBottom = 1;
  both.realDefaultColour = 255;
  real.maskData = maskData(both);
  real.channels.push_back(rawChannel(-2, {0, 0, 0}));
  real.channels.push_back(rawChannel(-3, {60}));
  doc.layers = {real};
  const Shaped realRun = shapeEveryWay(doc.build(), all());
  EXPECT_EQ(alphaOf(realRun.files["0-r.tga"]), (std::vector<int>{255, 60, 255}));
}

// A group with a mask and opacity 128 around two layers, the first with a
// mask, opacity 200 and fill 100 of its own: the group's record, after its
// layers, has its mask's channel after theirs.
TEST(Shaping, GroupMaskAndOpacityAroundTwoLayers) {
  TestDocument doc;
  doc.width = doc.height = 8;
  TestLayer divider = layerAt(0, 0, 0, 0, "</Layer group>");
  divider.taggedBlocks = section(3);
  const Bytes alphaA = {255, 255, 200, 100};
  TestLayer a = pixels(0, 0, 4, 1, alphaA, "a");
  addMask(a, maskAt(0, 0, 2, 1, 255), {50, 150});
  a.opacity = 200;
  a.taggedBlocks = fillOpacity(100);
  const Bytes alphaB = {255, 128};
  TestLayer b = pixels(2, 1, 2, 1, alphaB, "b");
  TestLayer group = layerAt(0, 0, 0, 0, "g");
  group.taggedBlocks = section(1);
  group.opacity = 128;
  // The group's mask: 8 x 2 from (0, 0), value 30 x + 1.
  Bytes groupMask;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) groupMask.push_back(uint8_t(30 * x + 1));
  addMask(group, maskAt(0, 0, 8, 2, 0), groupMask);
  doc.layers = {divider, a, b, group};
  const Shaped run = shapeEveryWay(doc.build(), all());
  std::vector<int> expectedA;
  for (int x = 0; x < 4; ++x) {
    const int own = x < 2 ? (x == 0 ? 50 : 150) : 255;
    expectedA.push_back(mul(mul(mul(mul(mul(alphaA[size_t(x)], own), 30 * x + 1), 200), 100), 128));
  }
  EXPECT_EQ(alphaOf(run.files["1-a.tga"]), expectedA);
  std::vector<int> expectedB;
  for (int x = 2; x < 4; ++x) expectedB.push_back(mul(mul(alphaB[size_t(x - 2)], 30 * x + 1), 128));
  EXPECT_EQ(alphaOf(run.files["2-b.tga"]), expectedB);
  // Only the opacities: the masks stay out.
  ShapeRequest opacity;
  opacity.opacity = true;
  const Shaped faded = shapeEveryWay(doc.build(), opacity);
  EXPECT_EQ(alphaOf(faded.files["2-b.tga"]), (std::vector<int>{mul(255, 128), mul(128, 128)}));
  ASSERT_EQ(faded.outcomes.size(), 4u);
  EXPECT_EQ(faded.outcomes[2].notRendered, std::vector<std::string>{"mask"});
  EXPECT_TRUE(faded.outcomes[3].maskApplied == false);
  EXPECT_TRUE(run.outcomes[3].maskApplied);
}

// A base with a mask and opacity in a group of opacity 128, two layers
// clipped to it, one more not clipped; a clipped layer at the bottom of a
// group, and one right above a group.
TEST(Shaping, ClippedLayersTakeTheirBaseAlpha) {
  TestDocument doc;
  doc.width = doc.height = 8;
  TestLayer divider = layerAt(0, 0, 0, 0, "</Layer group>");
  divider.taggedBlocks = section(3);
  TestLayer bottom = pixels(0, 0, 2, 1, {255, 255}, "bottom");
  bottom.clipping = 1;  // nothing below it in its group
  const Bytes baseAlpha = {255, 180, 90};
  TestLayer base = pixels(1, 0, 3, 1, baseAlpha, "base");
  addMask(base, maskAt(1, 0, 1, 1, 255), {100});
  base.opacity = 200;
  TestLayer first = pixels(0, 0, 5, 1, {255, 255, 255, 255, 255}, "first");
  first.clipping = 1;
  TestLayer second = pixels(2, 0, 2, 2, {77, 255, 255, 255}, "second");
  second.clipping = 1;
  second.opacity = 128;
  TestLayer after = pixels(0, 0, 2, 1, {255, 255}, "after");
  TestLayer group = layerAt(0, 0, 0, 0, "g");
  group.taggedBlocks = section(1);
  group.opacity = 128;
  TestLayer aboveGroup = pixels(0, 0, 1, 1, {255}, "above");
  aboveGroup.clipping = 1;
  doc.layers = {divider, bottom, base, first, second, after, group, aboveGroup};
  const Shaped run = shapeEveryWay(doc.build(), all());
  // The base's alpha for clipping: its mask and opacity, not its group's.
  const auto baseAt = [&](int x) {
    if (x < 1 || x > 3) return 0;
    return mul(mul(baseAlpha[size_t(x - 1)], x == 1 ? 100 : 255), 200);
  };
  std::vector<int> expectedFirst;
  for (int x = 0; x < 5; ++x) expectedFirst.push_back(mul(mul(255, 128), baseAt(x)));
  EXPECT_EQ(alphaOf(run.files["3-first.tga"]), expectedFirst);
  const std::vector<int> expectedSecond = {mul(mul(mul(77, 128), 128), baseAt(2)),
                                           mul(mul(mul(255, 128), 128), baseAt(3)), 0, 0};
  EXPECT_EQ(alphaOf(run.files["4-second.tga"]), expectedSecond);
  EXPECT_EQ(alphaOf(run.files["5-after.tga"]), (std::vector<int>{128, 128}));
  EXPECT_EQ(alphaOf(run.files["1-bottom.tga"]), (std::vector<int>{128, 128}));
  EXPECT_EQ(alphaOf(run.files["7-above.tga"]), std::vector<int>{255});
  EXPECT_NE(run.err.find("layer 7 (\"above\"): written unclipped: it is clipped to a group"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("layer 1 "), std::string::npos) << run.err;
  ASSERT_EQ(run.outcomes.size(), 8u);
  EXPECT_EQ(run.outcomes[7].notRendered, std::vector<std::string>{"clipToGroup"});
  // -clip alone: the base's alpha as stored.
  ShapeRequest clip;
  clip.clip = true;
  const Shaped clipped = shapeEveryWay(doc.build(), clip);
  EXPECT_EQ(alphaOf(clipped.files["3-first.tga"]), (std::vector<int>{0, 255, 180, 90, 0}));
  EXPECT_EQ(clipped.outcomes[3].notRendered, std::vector<std::string>{"opacity"});
  const Shaped none = shape(doc.build(), ShapeRequest(), 0);
  EXPECT_EQ(none.outcomes[3].notRendered, (std::vector<std::string>{"opacity", "clipping"}));
  EXPECT_TRUE(none.err.empty()) << none.err;
}

TEST(Shaping, FillOpacityAfterOpacity) {
  TestDocument doc;
  TestLayer layer = pixels(0, 0, 2, 1, {255, 99}, "f");
  layer.opacity = 128;
  layer.taggedBlocks = fillOpacity(51);
  doc.layers = {layer};
  ShapeRequest opacity;
  opacity.opacity = true;
  const Shaped run = shapeEveryWay(doc.build(), opacity);
  EXPECT_EQ(alphaOf(run.files["0-f.tga"]), (std::vector<int>{mul(mul(255, 128), 51), mul(mul(99, 128), 51)}));
}

// What no option renders is said once a layer, with any option, and
// always listed in the manifest's fields.
TEST(Shaping, WhatIsNotRenderedIsSaid) {
  TestDocument doc;
  TestLayer shaped = pixels(0, 0, 1, 1, {255}, "vector");
  shaped.taggedBlocks = taggedBlock("8BIM", "vmsk", Bytes(8, 0));
  TestLayer multiplied = pixels(0, 0, 1, 1, {255}, "multiply");
  TestLayer adjustment = layerAt(0, 0, 0, 0, "levels");
  adjustment.taggedBlocks = taggedBlock("8BIM", "levl", Bytes(4, 0));
  TestLayer fill = layerAt(0, 0, 0, 0, "fill");
  fill.taggedBlocks = taggedBlock("8BIM", "SoCo", Bytes(4, 0));
  doc.layers = {shaped, multiplied, adjustment, fill};
  Bytes bytes = doc.build();
  // The blend key of the second record: "norm" after its "8BIM".
  const std::string norm = "8BIMnorm";
  auto at = std::search(bytes.begin(), bytes.end(), norm.begin(), norm.end());
  at = std::search(at + 1, bytes.end(), norm.begin(), norm.end());
  ASSERT_NE(at, bytes.end());
  std::copy_n("mul ", 4, at + 4);
  const Shaped plain = shape(bytes, ShapeRequest(), 0);
  EXPECT_TRUE(plain.err.empty()) << plain.err;
  ASSERT_EQ(plain.outcomes.size(), 4u);
  EXPECT_EQ(plain.outcomes[0].notRendered, std::vector<std::string>{"vectorMask"});
  EXPECT_EQ(plain.outcomes[1].notRendered, std::vector<std::string>{"blendMode"});
  EXPECT_EQ(plain.outcomes[2].notRendered, std::vector<std::string>{"adjustment"});
  EXPECT_EQ(plain.outcomes[3].notRendered, std::vector<std::string>{"fillLayer"});
  ShapeRequest opacity;
  opacity.opacity = true;
  const Shaped run = shape(bytes, opacity, 0);
  EXPECT_EQ(run.err,
            "quorvex: layer 1 (\"multiply\"): not rendered, in any mode: blend mode 'mul '\n"
            "quorvex: layer 2 (\"levels\"): not rendered, in any mode: its adjustment of the "
            "layers below\n"
            "quorvex: layer 3 (\"fill\"): not rendered, in any mode: its fill, which has no "
            "pixels\n");
  ShapeRequest masks;
  masks.masks = true;
  EXPECT_NE(shape(bytes, masks, 0).err.find("layer 0 (\"vector\"): vector mask not rendered"),
            std::string::npos);
}

}  // namespace
