// One stored sample to 8 bits: 16-bit integers to the nearest step, and
// 32-bit linear floats through the sRGB curve (alpha without it), each as
// the formula gives it in double precision, in layers of every compression,
// the merged image and linear RGB of other primaries. Each expected byte is
// worked out apart from the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "psd/psd_document.h"
#include "psd/sample_conversions.h"
#include "test_support.h"

namespace {

TEST(SixteenBits, SamplesRoundToNearestEighthBit) {
  // (v + 128) / 257: exact for v * 257, halves at the edges of each step.
  struct Case {
    uint16_t stored;
    uint8_t eight;
  };
  const Case cases[] = {{0, 0},       {128, 0},     {129, 1},     {257, 1},     {385, 1},
                        {386, 2},     {0x8080, 128}, {0x7FFF, 127}, {0x8000, 128}, {65406, 254},
                        {65407, 255}, {65535, 255}};
  std::vector<uint16_t> samples;
  for (const Case& c : cases) samples.push_back(c.stored);
  const int n = int(samples.size());
  TestDocument doc;
  doc.depth = 16;
  doc.layersInLr16 = true;
  doc.layers = {layerWith(n, 1, {rawChannel(0, bigEndian16(samples)),
                                 rawChannel(1, bigEndian16(std::vector<uint16_t>(size_t(n), 0))),
                                 rawChannel(2, bigEndian16(std::vector<uint16_t>(size_t(n), 65535)))})};
  const Words words = loadedWords(doc.build());
  ASSERT_EQ(words.size(), size_t(n));
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(words[size_t(i)], 0xFF0000FFu | uint32_t(cases[i].eight) << 16) << cases[i].stored;
}

TEST(SixteenBits, LayersFromLr16InEveryCompression) {
  // 3 x 2 layers; the last one with alpha. PackBits rows are byte rows of
  // 2 x width bytes; ZIP prediction works on whole 16-bit samples, its
  // differences wrapping modulo 65536.
  const std::vector<uint16_t> red = {0x0100, 0xFFFF, 0x0000, 0x1234, 0x1234, 0x8080};
  const std::vector<uint16_t> green = {0xFFFF, 0x0001, 0xFFFE, 0x0000, 0x7F7F, 0x0101};
  const std::vector<uint16_t> blue(6, 0x2020);
  const std::vector<uint16_t> alpha = {0, 0x00FF, 0xFFFF, 0x8000, 0x0000, 0xFF00};
  auto eight = [](uint16_t v) { return uint32_t((v + 128) / 257); };
  Words colour, withAlpha;
  for (size_t i = 0; i < 6; ++i) {
    const uint32_t rgb = eight(red[i]) << 16 | eight(green[i]) << 8 | eight(blue[i]);
    colour.push_back(0xFF000000u | rgb);
    withAlpha.push_back(eight(alpha[i]) << 24 | rgb);
  }
  const Bytes r = bigEndian16(red), g = bigEndian16(green), b = bigEndian16(blue);
  TestDocument doc;
  doc.depth = 16;
  doc.layersInLr16 = true;
  doc.sectionBlocks = taggedBlock("8BIM", "Patt", Bytes(5, 0xEE), 4, 4);
  doc.layers = {
      layerWith(3, 2, {rawChannel(0, r), rawChannel(1, g), rawChannel(2, b)}, "raw"),
      layerWith(3, 2, {packBitsChannelFromSamples(0, r, 6), packBitsChannelFromSamples(1, g, 6),
                       packBitsChannelFromSamples(2, b, 6)}, "packbits"),
      layerWith(3, 2, {zipChannel16(0, red, 3, false), zipChannel16(1, green, 3, true),
                       zipChannel16(2, blue, 3, true)}, "zip"),
      layerWith(3, 2, {zipChannel16(-1, alpha, 3, true), zipChannel16(0, red, 3, true),
                       zipChannel16(1, green, 3, true), zipChannel16(2, blue, 3, true)}, "alpha"),
  };
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  ASSERT_EQ(loaded.layerCount(), 4);
  EXPECT_STREQ(loaded.layerRecord(3)->name, "alpha");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layerWords(loaded, i), colour) << i;
  EXPECT_EQ(layerWords(loaded, 3), withAlpha);
}

TEST(SixteenBits, CutOffZipRowGoesOnWithItsLastValue) {
  // Rows of 4 samples; the stream is cut inside the second sample of row 1,
  // between the two bytes of a difference: its low byte counts as 0.
  const std::vector<uint16_t> samples = {10, 20, 30, 40, 0x1000, 0x1234, 0x2000, 0x3000};
  // A stored (uncompressed) deflate block, so the cut falls on a known byte.
  std::vector<uint16_t> differences = samples;
  for (size_t i = differences.size(); i-- > 0;)
    if (i % 4 != 0) differences[i] = uint16_t(samples[i] - samples[i - 1]);
  const Bytes stored = bigEndian16(differences);
  Bytes stream = {0x78, 0x01, 0x01, uint8_t(stored.size()), 0, uint8_t(~stored.size()), 0xFF};
  for (size_t i = 0; i < 11; ++i) stream.push_back(stored[i]);  // row 0 and 1.5 samples
  TestChannel cut;
  cut.id = 0;
  putU16(cut.bytes, 3);
  append(cut.bytes, stream);
  TestDocument doc;
  doc.depth = 16;
  doc.layers = {layerWith(4, 3, {cut, rawChannel(1, Bytes(24, 0)), rawChannel(2, Bytes(24, 0))})};
  const Words words = loadedWords(doc.build());
  ASSERT_EQ(words.size(), 12u);
  auto red = [&](size_t i) { return (words[i] >> 16) & 0xFF; };
  EXPECT_EQ(red(3), (40u + 128) / 257);
  EXPECT_EQ(red(4), (0x1000u + 128) / 257);
  // 0x1000 + 0x0200 (0x0234 with its low byte missing).
  const uint32_t last = (0x1200u + 128) / 257;
  EXPECT_EQ(red(5), last);
  EXPECT_EQ(red(6), last);
  EXPECT_EQ(red(7), last);
  for (size_t i = 8; i < 12; ++i) EXPECT_EQ(red(i), 0u) << i;
}

uint32_t bitsOf(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

// Linear values with their sRGB bytes (12.92 v below 0.0031308, else
// 1.055 v^(1/2.4) - 0.055; x 255, half up) and their alpha bytes (x 255).
struct FloatCase {
  float value;
  uint8_t colour;
  uint8_t alpha;
};
const FloatCase kFloatCases[] = {
    {0.0f, 0, 0},         {1.0f, 255, 255},   {0.5f, 188, 128},   {0.18f, 118, 46},
    {0.25f, 137, 64},     {0.0015654f, 5, 0}, {0.002f, 7, 1},     {0.75f, 225, 191},
    {2.0f, 255, 255},     {-0.5f, 0, 0},      {-0.0f, 0, 0},      {kNaN, 0, 0},
    {-kNaN, 0, 0},        {kInfinity, 255, 255}, {-kInfinity, 0, 0}, {1e-30f, 0, 0},
};

TEST(ThirtyTwoBits, FloatsThroughTheSrgbCurveAndAlphaWithout) {
  for (const FloatCase& c : kFloatCases) {
    EXPECT_EQ(linearColourToEight(bitsOf(c.value)), c.colour) << c.value;
    EXPECT_EQ(linearAlphaToEight(bitsOf(c.value)), c.alpha) << c.value;
  }
  EXPECT_TRUE(clippedAboveOne(bitsOf(1.0000001f)));
  EXPECT_TRUE(clippedAboveOne(bitsOf(kInfinity)));
  EXPECT_FALSE(clippedAboveOne(bitsOf(1.0f)));
  EXPECT_FALSE(clippedAboveOne(bitsOf(kNaN)));
  EXPECT_FALSE(clippedAboveOne(bitsOf(-2.0f)));
}

// A float's 8 bits by the formula in double precision: through the sRGB
// curve for a colour, straight for alpha.
int eightBitsOf(uint32_t bits, bool curve) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  const double v = f;
  const double s = !curve ? v : v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return int(std::floor(s * 255 + 0.5));
}

TEST(ThirtyTwoBits, LookupIsTheFormulaAtEveryStep) {
  // Around every 8-bit step and at a spread of floats in between, the
  // lookup gives what the formula gives in double precision.
  for (uint32_t bits = 0; bits <= 0x3F800000u; bits += 65521) {
    ASSERT_EQ(linearColourToEight(bits), eightBitsOf(bits, true)) << bits;
    ASSERT_EQ(linearAlphaToEight(bits), eightBitsOf(bits, false)) << bits;
  }
  for (int k = 1; k < 256; ++k) {
    for (bool curve : {true, false}) {
      // The float nearest the step, then its neighbours.
      const double target = (k - 0.5) / 255;
      const double linear = !curve ? target
                            : target < 0.04045 ? target / 12.92
                                               : std::pow((target + 0.055) / 1.055, 2.4);
      const uint32_t near = bitsOf(float(linear));
      for (uint32_t bits = near - 4; bits <= near + 4; ++bits) {
        const int got = curve ? linearColourToEight(bits) : linearAlphaToEight(bits);
        ASSERT_EQ(got, eightBitsOf(bits, curve)) << k << " " << bits;
      }
    }
  }
}

TEST(ThirtyTwoBits, LookupIsTheFormulaForEveryFloatUpToOne) {
  // Every float from 0 to 1.0, in order of their bits (which is their
  // order): the formula only rises, so its result at each is how many of
  // its steps lie at or below it; each step found here by a search with
  // the formula itself.
  for (bool curve : {true, false}) {
    uint32_t steps[256];
    for (int k = 1; k <= 255; ++k) {
      uint32_t low = 0, high = 0x3F800000u;
      while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (eightBitsOf(mid, curve) >= k) {
          high = mid;
        } else {
          low = mid + 1;
        }
      }
      steps[k] = low;
    }
    int expected = 0;
    uint64_t wrong = 0;
    for (uint32_t bits = 0; bits <= 0x3F800000u; ++bits) {
      while (expected < 255 && bits >= steps[expected + 1]) ++expected;
      const int got = curve ? linearColourToEight(bits) : linearAlphaToEight(bits);
      wrong += got != expected ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << (curve ? "colour" : "alpha");
  }
}

TEST(ThirtyTwoBits, DoublesThroughTheCurveAsTheFormulaGives) {
  // What the matrix of other primaries gives is a double: a million spread
  // over -0.1..1.1 and the doubles around every step.
  auto formula = [](double v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    const double s = v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return int(std::floor(s * 255 + 0.5));
  };
  uint64_t state = 99;
  for (int i = 0; i < 1000000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double v = double(state >> 11) / double(1ull << 53) * 1.2 - 0.1;
    ASSERT_EQ(linearDoubleToEight(v), formula(v)) << v;
  }
  for (int k = 1; k < 256; ++k) {
    const double target = (k - 0.5) / 255;
    double v = target < 0.04045 ? target / 12.92 : std::pow((target + 0.055) / 1.055, 2.4);
    for (int j = 0; j < 8; ++j) v = std::nextafter(v, 0.0);
    for (int j = 0; j < 16; ++j, v = std::nextafter(v, 2.0)) ASSERT_EQ(linearDoubleToEight(v), formula(v)) << k;
  }
  EXPECT_EQ(linearDoubleToEight(std::nan("")), 0);
  EXPECT_EQ(linearDoubleToEight(-1e-300), 0);
  EXPECT_EQ(linearDoubleToEight(1.0), 255);
}

TestDocument thirtyTwoBitLayers(std::vector<TestLayer> layers, uint16_t mode = 3) {
  TestDocument doc;
  doc.depth = 32;
  doc.colorMode = mode;
  doc.channels = mode == 3 ? 3 : 1;
  doc.layersInLr16 = true;
  doc.layerBlockKey = "Lr32";
  // HDR toning settings, not a palette.
  doc.colorModeData = ramp(112, 7, 13);
  doc.layers = std::move(layers);
  return doc;
}

TEST(ThirtyTwoBits, LayersFromLr32RawAndZipWithPrediction) {
  // 4 x 2: wider than one byte plane, so the running difference crosses
  // from one plane into the next.
  const std::vector<float> red = {0.0f, 0.5f, 1.0f, 2.0f, kNaN, -0.5f, 0.18f, 0.25f};
  const std::vector<float> green = {0.25f, 0.25f, 0.75f, 0.002f, 1.0f, 0.0f, 0.5f, 0.5f};
  const std::vector<float> blue = {1.0f, 0.0f, 0.18f, 0.0015654f, 0.5f, 0.5f, 3.5f, 0.0f};
  const std::vector<float> alpha = {1.0f, 0.5f, 0.25f, 0.0f, 2.0f, kNaN, 0.75f, 0.18f};
  // The bytes each gives, by the table above.
  const Bytes r8 = {0, 188, 255, 255, 0, 0, 118, 137};
  const Bytes g8 = {137, 137, 225, 7, 255, 0, 188, 188};
  const Bytes b8 = {255, 0, 118, 5, 188, 188, 255, 0};
  const Bytes a8 = {255, 128, 64, 0, 255, 0, 191, 46};
  Words opaque, withAlpha;
  for (size_t i = 0; i < 8; ++i) {
    const uint32_t rgb = uint32_t(r8[i]) << 16 | uint32_t(g8[i]) << 8 | b8[i];
    opaque.push_back(0xFF000000u | rgb);
    withAlpha.push_back(uint32_t(a8[i]) << 24 | rgb);
  }
  const TestDocument doc = thirtyTwoBitLayers(
      {layerWith(4, 2,
                 {rawChannel(0, bigEndianFloats(red)), rawChannel(1, bigEndianFloats(green)),
                  rawChannel(2, bigEndianFloats(blue))},
                 "raw"),
       layerWith(4, 2,
                 {zipChannel32(-1, alpha, 4, true), zipChannel32(0, red, 4, true),
                  zipChannel32(1, green, 4, false), zipChannel32(2, blue, 4, true)},
                 "zip")});
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build())) << loaded.loadErrorText();
  ASSERT_EQ(loaded.layerCount(), 2);
  EXPECT_EQ(layerWords(loaded, 0), opaque);
  EXPECT_EQ(layerWords(loaded, 1), withAlpha);
  // Above 1.0: red 2.0, blue 3.5; alpha's 2.0 is not a colour sample.
  EXPECT_EQ(loaded.layerRecord(0)->clippedSamples, 2u);
  EXPECT_EQ(loaded.layerRecord(1)->clippedSamples, 2u);
}

TEST(ThirtyTwoBits, PredictionUndoneAcrossRowsOfEveryWidth) {
  // Rows of 4 x width bytes, from shorter than 16 to many 16-byte steps
  // and a tail: the same floats stored raw give the same pixels.
  for (int width : {1, 3, 4, 5, 37, 64, 301}) {
    SCOPED_TRACE(width);
    std::vector<float> gray;
    uint32_t state = uint32_t(width);
    for (int i = 0; i < 3 * width; ++i) {
      state = state * 1664525u + 1013904223u;
      gray.push_back(float(state >> 8) / float(1u << 24) * 1.2f);
    }
    const TestDocument doc = thirtyTwoBitLayers(
        {layerWith(width, 3, {zipChannel32(0, gray, width, true)}, "zip"),
         layerWith(width, 3, {rawChannel(0, bigEndianFloats(gray))}, "raw")},
        1);
    PsdDocument loaded;
    ASSERT_TRUE(loadBytes(loaded, doc.build())) << loaded.loadErrorText();
    const Words raw = layerWords(loaded, 1);
    ASSERT_EQ(raw.size(), size_t(3 * width));
    EXPECT_EQ(layerWords(loaded, 0), raw);
    for (int i = 0; i < 3 * width; ++i) {
      const uint8_t v = linearColourToEight(bitsOf(gray[size_t(i)]));
      ASSERT_EQ(raw[size_t(i)], 0xFF000000u | v * 0x010101u) << i;
    }
  }
}

TEST(ThirtyTwoBits, GrayLayersAndMergedImage) {
  const std::vector<float> gray = {0.5f, 1.5f, 0.18f, kNaN};
  const TestDocument doc =
      thirtyTwoBitLayers({layerWith(2, 2, {zipChannel32(0, gray, 2, true)}, "gray")}, 1);
  PsdDocument layered;
  ASSERT_TRUE(loadBytes(layered, doc.build())) << layered.loadErrorText();
  EXPECT_EQ(layerWords(layered, 0), (Words{0xFFBCBCBCu, 0xFFFFFFFFu, 0xFF767676u, 0xFF000000u}));

  TestDocument flat;
  flat.noLayerInfo = true;
  flat.depth = 32;
  flat.colorMode = 1;
  flat.channels = 1;
  flat.width = 2;
  flat.height = 2;
  flat.colorModeData = ramp(112, 7, 13);
  putU16(flat.imageData, 0);
  append(flat.imageData, bigEndianFloats(gray));
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, flat.build())) << loaded.loadErrorText();
  EXPECT_EQ(layerWords(loaded, 0), (Words{0xFFBCBCBCu, 0xFFFFFFFFu, 0xFF767676u, 0xFF000000u}));
  EXPECT_EQ(loaded.layerRecord(0)->clippedSamples, 1u);
}

TEST(ThirtyTwoBits, ClippedSamplesAreCountedOnStandardError) {
  ScratchDir dir;
  const TestDocument doc = thirtyTwoBitLayers(
      {layerWith(2, 1, {rawChannel(0, bigEndianFloats({4.0f, 0.5f})),
                        rawChannel(1, bigEndianFloats({1.25f, 1.0f})),
                        rawChannel(2, bigEndianFloats({kInfinity, 0.0f}))},
                 "sky"),
       layerWith(1, 1, {rawChannel(0, bigEndianFloats({1.0f}))}, "plain")});
  writeFile(dir.file("hdr.psd"), doc.build());
  const RunResult run = runQuorvex({"hdr.psd"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "quorvex: layer 0 (\"sky\"): 3 colour samples above 1.0 clipped to 1.0 (an 8-bit TGA "
            "file cannot hold them)\n");
  EXPECT_TRUE(fileExists(dir.file("sky.tga")));
  EXPECT_TRUE(fileExists(dir.file("plain.tga")));
}

const Primaries kRec709 = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
const Primaries kRec2020 = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};

TEST(ThirtyTwoBits, LinearProfileOfOtherPrimariesConvertedToSrgb) {
  // Linear Rec. 2020: each pixel's floats (NaN 0, clamped to 0..1) to XYZ
  // by the stored colourants, to linear sRGB by the inverse of sRGB's
  // (Rec. 709 primaries, D65, adapted to D50), clipped, the sRGB curve.
  double rec2020[3][3], srgb[3][3];
  colourantsOf(kRec2020, rec2020);
  colourantsOf(kRec709, srgb, false);
  const double det = srgb[0][0] * (srgb[1][1] * srgb[2][2] - srgb[1][2] * srgb[2][1]) -
                     srgb[0][1] * (srgb[1][0] * srgb[2][2] - srgb[1][2] * srgb[2][0]) +
                     srgb[0][2] * (srgb[1][0] * srgb[2][1] - srgb[1][1] * srgb[2][0]);
  double toSrgb[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      toSrgb[r][c] = (srgb[r1][c1] * srgb[r2][c2] - srgb[r1][c2] * srgb[r2][c1]) / det;
    }
  // 64 x 64 pseudo-random floats from -0.25 to 1.25, a few NaN, every
  // channel ZIP with prediction.
  const int w = 64, n = w * w;
  std::vector<float> planes[3];
  uint32_t state = 12345;
  for (auto& plane : planes)
    for (int i = 0; i < n; ++i) {
      state = state * 1664525u + 1013904223u;
      plane.push_back(state % 97 == 0 ? kNaN : float((state >> 8) % 1000001) / 1000000 * 1.5f - 0.25f);
    }
  Words expected;
  size_t nearHalf = 0;
  uint64_t above = 0;
  for (int i = 0; i < n; ++i) {
    double in[3], rgb[3];
    for (int k = 0; k < 3; ++k) {
      const float v = planes[k][size_t(i)];
      above += v > 1.0f ? 1 : 0;
      in[k] = std::isnan(v) || v < 0 ? 0.0 : v > 1 ? 1.0 : double(v);
    }
    PackedPixel word = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
      double xyz = 0;
      rgb[k] = 0;
      for (int j = 0; j < 3; ++j) {
        xyz = rec2020[j][0] * in[0] + rec2020[j][1] * in[1] + rec2020[j][2] * in[2];
        rgb[k] += toSrgb[k][j] * xyz;
      }
      const double v = rgb[k] <= 0 ? 0 : rgb[k] >= 1 ? 1
                       : rgb[k] < 0.0031308 ? 12.92 * rgb[k] : 1.055 * std::pow(rgb[k], 1 / 2.4) - 0.055;
      const double scaled = v * 255 + 0.5;
      // Another order of the same sums may land either side of a half.
      if (std::fabs(scaled - std::round(scaled)) < 1e-9) ++nearHalf;
      word |= uint32_t(std::floor(scaled)) << (16 - 8 * k);
    }
    expected.push_back(word);
  }
  EXPECT_EQ(nearHalf, 0u);
  const Bytes profile = rgbProfile(kRec2020, "Linear Rec2020");
  TestDocument doc = thirtyTwoBitLayers({layerWith(w, w,
                                                   {zipChannel32(0, planes[0], w, true),
                                                    zipChannel32(1, planes[1], w, true),
                                                    zipChannel32(2, planes[2], w, true)},
                                                   "wide")});
  doc.imageResources = imageResource(1039, profile);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build())) << loaded.loadErrorText();
  EXPECT_EQ(layerWords(loaded, 0), expected);
  EXPECT_EQ(loaded.layerRecord(0)->clippedSamples, above);
  EXPECT_EQ(loaded.appliedProfile().source, AppliedProfile::Source::kEmbedded);
  EXPECT_EQ(loaded.appliedProfile().description, "Linear Rec2020");

  // Linear sRGB primaries, Rec. 2020 with a gamma of 2.2 (not linear
  // light) and no profile at all: the floats are linear sRGB, each sample
  // through the curve alone.
  Words closedForm;
  for (int i = 0; i < n; ++i) {
    PackedPixel word = 0xFF000000u;
    for (int k = 0; k < 3; ++k)
      word |= uint32_t(linearColourToEight(bitsOf(planes[k][size_t(i)]))) << (16 - 8 * k);
    closedForm.push_back(word);
  }
  EXPECT_NE(closedForm, expected);
  for (const Bytes& other :
       {rgbProfile(kRec709, "Linear sRGB"), rgbProfile(kRec2020, "Rec2020 2.2", 2.2), Bytes()}) {
    doc.imageResources = other.empty() ? Bytes() : imageResource(1039, other);
    PsdDocument plain;
    ASSERT_TRUE(loadBytes(plain, doc.build())) << plain.loadErrorText();
    EXPECT_EQ(layerWords(plain, 0), closedForm);
    EXPECT_EQ(plain.appliedProfile().source, AppliedProfile::Source::kNone);
  }
}

}  // namespace
