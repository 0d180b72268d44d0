// -masks, -opacity and -clip over documents built here: each written
// layer's alpha against the factors worked out by hand from the records,
// the same whatever the number of writers; what is not rendered is said on
// standard error and in the manifest's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "cli/report_printer.h"
#include "pipeline/loaded_export.h"
#include "pipeline/layer_job.h"
#include "cli/options.h"
#include "pipeline/stream_export.h"
#include "shape/alpha_bleed.h"
#include "test_support.h"

namespace {

// Layer files kept in memory, by name.
class MemoryWriter : public LayerWriter {
 public:
  bool prepare(const std::string& name, int width, int height, const uint8_t* rgba,
               PreparedLayer* prepared, std::string*) override {
    prepared->name = name;
    prepared->width = width;
    prepared->height = height;
    prepared->bytes.assign(rgba, rgba + 4 * size_t(width) * size_t(height));
    return true;
  }
  bool commit(PreparedLayer& prepared, std::string*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    files[prepared.name] = prepared.bytes;
    return true;
  }
  std::map<std::string, Bytes> files;

 private:
  std::mutex mutex_;
};

struct Shaped {
  mutable std::map<std::string, Bytes> files;  // looked up with []
  std::string err;
  std::vector<LayerOutcome> outcomes;
};

Shaped shape(const Bytes& document, const ShapeRequest& request, int writers,
             bool metatofn = false, int bandRows = 0) {
  PsdDocument doc;
  Shaped result;
  if (!doc.openFromMemory(document.data(), document.size())) {
    ADD_FAILURE() << doc.loadErrorText();
    return result;
  }
  NamingOptions naming;
  naming.layernum = !metatofn;
  naming.metatofn = metatofn;
  MemoryWriter writer;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  ReportPrinter printer(out.get(), err.get(), "the input", &result.outcomes);
  EXPECT_TRUE(streamLayers(doc, naming, writer, writers, printer, request, BandRequest{bandRows}));
  result.files = writer.files;
  result.err = streamContents(err.get());
  return result;
}

// Every request, the same for 0, 1 and 3 writers, and with the layers
// written in bands of one row and of a few.
Shaped shapeEveryWay(const Bytes& document, const ShapeRequest& request, bool metatofn = false) {
  const Shaped first = shape(document, request, 0, metatofn);
  const int ways[][2] = {{1, 0}, {3, 0}, {0, 1}, {3, 2}};
  for (const auto& way : ways) {
    const Shaped again = shape(document, request, way[0], metatofn, way[1]);
    EXPECT_EQ(again.files, first.files) << way[0] << " writers, bands of " << way[1];
    EXPECT_EQ(again.err, first.err) << way[0] << " writers, bands of " << way[1];
  }
  return first;
}

ShapeRequest all() {
  ShapeRequest r;
  r.masks = r.opacity = r.clip = true;
  return r;
}

int mul(int a, int f) { return (a * f + 127) / 255; }

std::vector<int> alphaOf(const Bytes& rgba) {
  std::vector<int> out;
  for (size_t i = 3; i < rgba.size(); i += 4) out.push_back(rgba[i]);
  return out;
}

// A layer of w x h at (left, top): alpha `alpha`, red 10, green 20, blue
// 30, and a mask channel when `mask` is given.
TestLayer pixels(int32_t left, int32_t top, int32_t w, int32_t h, const Bytes& alpha,
                 const std::string& name) {
  TestLayer layer = layerAt(top, left, top + h, left + w, name);
  const size_t n = size_t(w) * size_t(h);
  layer.channels = {rawChannel(-1, alpha), rawChannel(0, filled(n, 10)), rawChannel(1, filled(n, 20)),
                    rawChannel(2, filled(n, 30))};
  return layer;
}

void addMask(TestLayer& layer, const TestMask& mask, const Bytes& values, int16_t id = -2) {
  layer.maskData = maskData(mask);
  layer.channels.push_back(rawChannel(id, values));
}

TestMask maskAt(int32_t left, int32_t top, int32_t w, int32_t h, uint8_t defaultColour) {
  TestMask m;
  m.left = left;
  m.top = top;
  m.right = left + w;
  m.bottom = top + h;
  m.defaultColour = defaultColour;
  return m;
}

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

// Each file's pixel at (x, y) of its own image, as red, green, blue, alpha.
std::vector<int> pixelAt(const Bytes& rgba, int width, int x, int y) {
  const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

ShapeRequest framed(FrameMode mode, int64_t pad = 0, uint32_t bleed = 0) {
  ShapeRequest r;
  r.frame.mode = mode;
  r.frame.pad = pad;
  r.frame.bleedRounds = bleed;
  return r;
}

// A 6 x 4 canvas; a 3 x 2 layer at (-1, 3), half above the left and
// bottom edges; a 2 x 2 one wholly right of the canvas.
TestDocument framingDocument() {
  TestDocument doc;
  doc.width = 6;
  doc.height = 4;
  doc.layers = {pixels(-1, 3, 3, 2, {1, 2, 3, 4, 5, 6}, "edge"), pixels(9, 0, 2, 2, {9, 9, 9, 9}, "out")};
  return doc;
}

TEST(Framing, CanvasCutsAndPlacesEveryLayer) {
  const Shaped run = shapeEveryWay(framingDocument().build(), framed(FrameMode::kCanvas), true);
  const Bytes& edge = run.files["0-x0_y0_edge.tga"];
  ASSERT_EQ(edge.size(), 6u * 4 * 4);
  // Only the layer's top row, from its second pixel, is on the canvas.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool covered = y == 3 && x < 2;
      const std::vector<int> expected =
          covered ? std::vector<int>{10, 20, 30, 2 + x} : std::vector<int>{0, 0, 0, 0};
      EXPECT_EQ(pixelAt(edge, 6, x, y), expected) << x << ", " << y;
    }
  }
  EXPECT_EQ(run.files["1-x0_y0_out.tga"], Bytes(6 * 4 * 4, 0));
  ASSERT_EQ(run.outcomes.size(), 2u);
  const PixelRect& rect = run.outcomes[0].fileRect;
  EXPECT_EQ(std::vector<int64_t>({rect.left, rect.top, rect.width, rect.height}),
            std::vector<int64_t>({0, 0, 6, 4}));
  // The layer's own geometry stays in the outcome, as in the report.
  EXPECT_EQ(run.outcomes[0].x, -1);
}

TEST(Framing, TrimPadAndEmptyLayers) {
  TestDocument doc;
  doc.width = doc.height = 8;
  // Alpha above 0 only at (3, 2) and (4, 3) of a 4 x 3 layer at (2, 1).
  doc.layers = {pixels(2, 1, 4, 3, {0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 8, 0}, "dots"),
                pixels(0, 0, 2, 2, {0, 0, 0, 0}, "clear")};
  const Shaped trimmed = shapeEveryWay(doc.build(), framed(FrameMode::kTrim), true);
  EXPECT_EQ(trimmed.files.size(), 1u);
  const Bytes& dots = trimmed.files["0-x3_y2_dots.tga"];
  ASSERT_EQ(dots.size(), 2u * 2 * 4);
  EXPECT_EQ(alphaOf(dots), (std::vector<int>{7, 0, 0, 8}));
  ASSERT_EQ(trimmed.outcomes.size(), 2u);
  EXPECT_EQ(trimmed.outcomes[1].status, LayerOutcome::Status::kEmpty);
  EXPECT_NE(trimmed.err.find("layer 1 (\"clear\") not written: it is empty after trimming"),
            std::string::npos)
      << trimmed.err;

  const Shaped padded = shapeEveryWay(doc.build(), framed(FrameMode::kTrim, 2), true);
  const Bytes& paddedDots = padded.files["0-x1_y0_dots.tga"];
  ASSERT_EQ(paddedDots.size(), 6u * 6 * 4);
  EXPECT_EQ(pixelAt(paddedDots, 6, 2, 2), (std::vector<int>{10, 20, 30, 7}));
  EXPECT_EQ(pixelAt(paddedDots, 6, 0, 0), (std::vector<int>{0, 0, 0, 0}));

  // Padding alone grows the layer's own rectangle; a layer of no visible
  // pixel is still written then.
  const Shaped padOnly = shapeEveryWay(doc.build(), framed(FrameMode::kLayer, 1), true);
  EXPECT_EQ(padOnly.files["0-x1_y0_dots.tga"].size(), 6u * 5 * 4);
  const Bytes& clear = padOnly.files["1-x-1_y-1_clear.tga"];
  ASSERT_EQ(clear.size(), 4u * 4 * 4);
  // Its own pixels keep their colour; the border is (0, 0, 0, 0).
  EXPECT_EQ(pixelAt(clear, 4, 1, 1), (std::vector<int>{10, 20, 30, 0}));
  EXPECT_EQ(pixelAt(clear, 4, 3, 2), (std::vector<int>{0, 0, 0, 0}));
}

TEST(Framing, MasksComeBeforeTheTrim) {
  TestDocument doc;
  doc.width = doc.height = 8;
  TestLayer layer = pixels(0, 0, 4, 1, {255, 255, 255, 255}, "m");
  // The mask hides all but the third pixel.
  addMask(layer, maskAt(0, 0, 4, 1, 0), {0, 0, 255, 0});
  doc.layers = {layer};
  ShapeRequest request = framed(FrameMode::kTrim);
  request.masks = true;
  const Shaped run = shapeEveryWay(doc.build(), request, true);
  EXPECT_EQ(run.files.size(), 1u);
  EXPECT_EQ(alphaOf(run.files["0-x2_y0_m.tga"]), std::vector<int>{255});
}

TEST(Framing, BleedAfterTheCanvas) {
  TestDocument doc;
  doc.width = 3;
  doc.height = 1;
  // One opaque pixel at (1, 0): every other pixel of the canvas takes its
  // colour and stays transparent.
  doc.layers = {pixels(1, 0, 1, 1, {255}, "dot")};
  const Shaped run = shapeEveryWay(doc.build(), framed(FrameMode::kCanvas, 1, kBleedAll), true);
  const Bytes& dot = run.files["0-x-1_y-1_dot.tga"];
  ASSERT_EQ(dot.size(), 5u * 3 * 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(pixelAt(dot, 5, x, y), (std::vector<int>{10, 20, 30, x == 2 && y == 1 ? 255 : 0}));
  // One round reaches only the neighbours.
  const Shaped once = shapeEveryWay(doc.build(), framed(FrameMode::kCanvas, 1, 1), true);
  EXPECT_EQ(pixelAt(once.files["0-x-1_y-1_dot.tga"], 5, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixelAt(once.files["0-x-1_y-1_dot.tga"], 5, 1, 0), (std::vector<int>{10, 20, 30, 0}));
}

TEST(Framing, CommandLine) {
  ScratchDir dir;
  TestDocument doc = framingDocument();
  doc.layers.push_back(pixels(0, 0, 2, 2, {0, 0, 0, 0}, "clear"));
  writeFile(dir.file("in.psd"), doc.build());
  const std::vector<std::vector<std::string>> usageErrors = {
      {"-canvas", "-trim", "in.psd"}, {"-pad", "4097", "in.psd"}, {"-pad", "-1", "in.psd"},
      {"-pad", "all", "in.psd"},      {"-bleed", "x", "in.psd"},  {"-bleed", "4097", "in.psd"},
      {"-bleed"}};
  for (const auto& args : usageErrors) {
    const RunResult run = runQuorvex(args, dir.path());
    if (args.size() < 2) {
      EXPECT_EQ(run.status, 2) << args[0];
      continue;
    }
    EXPECT_EQ(run.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  const char* most[] = {"q", "-pad", "4096", "-bleed", "all", "in.psd"};
  const CommandLine line = parseCommandLine(int(std::size(most)), most);
  EXPECT_EQ(line.pad, 4096);
  EXPECT_EQ(line.bleed, kBleedEverywhere);

  // -list names what the run writes, the empty layer left out; the run's
  // status stays 0 for it.
  ScratchDir out;
  const std::string input = dir.file("in.psd");
  const RunResult list = runQuorvex({"-list", "-trim", "-metatofn", input, "t_"}, out.path());
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "t_0-x-1_y3_edge.tga\nt_1-x9_y0_out.tga\n");
  const RunResult run = runQuorvex({"-trim", "-metatofn", input, "t_"}, out.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(out.list(), (std::vector<std::string>{"t_0-x-1_y3_edge.tga", "t_1-x9_y0_out.tga"}));
}

TEST(Framing, WrittenImagesCountAgainstThePixelBudget) {
  // Canvases of 30 x 30 (3600 bytes) under a budget of 4096: the first
  // 1 x 1 layer's fits, the second's does not.
  TestDocument doc;
  doc.width = doc.height = 30;
  doc.layers = {pixels(0, 0, 1, 1, {255}, "a"), pixels(0, 0, 1, 1, {255}, "b")};
  const Bytes bytes = doc.build();
  PsdDocument opened;
  ReadLimits limits;
  limits.pixelBudgetBase = 4096;
  limits.pixelBudgetPerInputByte = 0;
  opened.setLimits(limits);
  ASSERT_TRUE(opened.openFromMemory(bytes.data(), bytes.size()));
  MemoryWriter writer;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  std::vector<LayerOutcome> outcomes;
  ReportPrinter printer(out.get(), err.get(), "the input", &outcomes);
  EXPECT_FALSE(streamLayers(opened, NamingOptions(), writer, 0, printer, framed(FrameMode::kCanvas)));
  EXPECT_EQ(writer.files.size(), 1u);
  EXPECT_EQ(writer.files["a.tga"].size(), 30u * 30 * 4);
  EXPECT_NE(streamContents(err.get()).find("layer 1 (\"b\") not written: its written image would pass"),
            std::string::npos);
}

TEST(Framing, TheLayerItselfMustBeWritableToo) {
  // Cut to a 4 x 4 canvas it would fit, but it is decoded whole first.
  TestDocument doc;
  doc.version = 2;
  doc.layers = {layerWith(70000, 1, {rawChannel(0, Bytes(70000, 9))}, "wide"), plainLayer(1, 2, 3, "ok")};
  const Bytes bytes = doc.build();
  PsdDocument opened;
  ASSERT_TRUE(opened.openFromMemory(bytes.data(), bytes.size()));
  MemoryWriter writer;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  ReportPrinter printer(out.get(), err.get(), "the input");
  EXPECT_FALSE(streamLayers(opened, NamingOptions(), writer, 0, printer, framed(FrameMode::kCanvas)));
  EXPECT_EQ(writer.files.size(), 1u);
  EXPECT_NE(streamContents(err.get()).find("layer 0 (\"wide\") not written: 70000x1 is too large for a TGA file"),
            std::string::npos);
}

}  // namespace
