// Colour modes that need a conversion of several steps on the way to 8-bit
// sRGB: 32-bit linear floats, Lab, CMYK; and multichannel documents, a gray
// layer per channel; RGB and gray from their embedded profile with -srgb. Each expected byte is worked out apart
// from the code under test: by hand from the formulas, or (Lab, CMYK) by
// LittleCMS through Pillow's ImageCms. The CMYK profiles are those Debian's
// libgs-common installs, read from the system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "psd/pixel_assembly.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

namespace {

using Words = std::vector<PackedPixel>;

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

// Lab as stored at 8 bits (L* = 100 v / 255, a* and b* = v - 128) and the
// sRGB bytes LittleCMS gives for them (D50 Lab to sRGB, relative
// colorimetric, through Pillow's ImageCms).
struct LabCase {
  uint8_t l, a, b;
  PackedPixel rgb;
};
const LabCase kLabCases[] = {
    {255, 128, 128, 0xFFFFFF}, {0, 128, 128, 0x000000},   {128, 128, 128, 0x777777},
    {136, 208, 196, 0xFB0004}, {200, 90, 230, 0x9CD400},  {60, 160, 60, 0x1729A2},
    {230, 128, 40, 0x4BE9FF},  {100, 100, 100, 0x006A89}, {180, 150, 110, 0xC99FCE},
};

TEST(Lab, EightAndSixteenBitsToSrgb) {
  const size_t n = std::size(kLabCases);
  Bytes l, a, b, alpha;
  std::vector<uint16_t> l16, a16, b16;
  Words opaque, withAlpha;
  for (size_t i = 0; i < n; ++i) {
    const LabCase& c = kLabCases[i];
    l.push_back(c.l);
    a.push_back(c.a);
    b.push_back(c.b);
    alpha.push_back(uint8_t(i * 30));
    // The same colours at 16 bits: L* = 100 v / 65535, a* = (v - 32768) / 256.
    l16.push_back(uint16_t(c.l * 257));
    a16.push_back(uint16_t(32768 + (c.a - 128) * 256));
    b16.push_back(uint16_t(32768 + (c.b - 128) * 256));
    opaque.push_back(0xFF000000u | c.rgb);
    withAlpha.push_back(uint32_t(i * 30) << 24 | c.rgb);
  }
  const int w = int(n);
  TestDocument doc;
  doc.colorMode = 9;
  doc.layers = {layerWith(w, 1, {rawChannel(0, l), rawChannel(1, a), rawChannel(2, b)}, "raw"),
                layerWith(w, 1,
                          {rawChannel(-1, alpha), zipChannel(0, l, w, true),
                           packBitsChannelFromSamples(1, a, w), zipChannel(2, b, w, false)},
                          "alpha")};
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build())) << loaded.loadErrorText();
  EXPECT_EQ(layerWords(loaded, 0), opaque);
  EXPECT_EQ(layerWords(loaded, 1), withAlpha);

  TestDocument deep = doc;
  deep.depth = 16;
  deep.layersInLr16 = true;
  deep.layers = {layerWith(w, 1,
                           {zipChannel16(0, l16, w, true), rawChannel(1, bigEndian16(a16)),
                            rawChannel(2, bigEndian16(b16))},
                           "deep")};
  PsdDocument loadedDeep;
  ASSERT_TRUE(loadBytes(loadedDeep, deep.build())) << loadedDeep.loadErrorText();
  EXPECT_EQ(layerWords(loadedDeep, 0), opaque);
}

TEST(Lab, MergedImageWithAndWithoutItsTransparency) {
  TestDocument flat;
  flat.colorMode = 9;
  flat.noLayerInfo = true;
  flat.channels = 4;
  flat.width = 2;
  flat.height = 1;
  putU16(flat.imageData, 0);
  append(flat.imageData, {136, 128, 208, 128, 196, 128, 0x40, 0x00});
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, flat.build()));
  EXPECT_EQ(layerWords(loaded, 0), (Words{0xFFFB0004u, 0xFF777777u}));
  flat.noLayerInfo = false;
  flat.sectionBlocks = taggedBlock("8BIM", "Mtrn", Bytes(4, 0), 4, 4);
  PsdDocument withAlpha;
  ASSERT_TRUE(loadBytes(withAlpha, flat.build()));
  EXPECT_EQ(layerWords(withAlpha, 0), (Words{0x40FB0004u, 0x00777777u}));
}

const std::string kSwopProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const std::string kOtherCmykProfile = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

// Stored CMYK (inverted: 0 is full ink) and the sRGB bytes LittleCMS gives
// from the SWOP profile, relative colorimetric with black point
// compensation, through Pillow.
struct CmykCase {
  uint8_t c, m, y, k;
  PackedPixel swop;
};
const CmykCase kCmykCases[] = {
    {255, 255, 255, 255, 0xFFFFFF}, {0, 0, 0, 0, 0x000000},       {0, 255, 255, 255, 0x00AEEF},
    {255, 0, 255, 255, 0xEC008C},   {255, 255, 0, 255, 0xFFF200}, {255, 255, 255, 0, 0x231F20},
    {200, 150, 100, 230, 0xB88D67}, {30, 200, 120, 250, 0x009188},
};

// A CMYK document of one layer holding every case, with an alpha channel;
// 16 bits stores each sample as v x 257, which must convert as v does.
TestDocument cmykDocument(const Bytes& embeddedProfile, bool sixteen = false) {
  Bytes planes[4];
  std::vector<uint16_t> wide[4];
  for (const CmykCase& c : kCmykCases) {
    const uint8_t v[4] = {c.c, c.m, c.y, c.k};
    for (int k = 0; k < 4; ++k) {
      planes[k].push_back(v[k]);
      wide[k].push_back(uint16_t(v[k] * 257));
    }
  }
  const int w = int(std::size(kCmykCases));
  const Bytes alpha = ramp(size_t(w), 0xFF, 0xF0);
  TestDocument doc;
  doc.colorMode = 4;
  doc.channels = 4;
  if (!embeddedProfile.empty()) doc.imageResources = imageResource(1039, embeddedProfile);
  std::vector<TestChannel> channels = {rawChannel(-1, alpha)};
  for (int k = 0; k < 4; ++k)
    channels.push_back(sixteen ? zipChannel16(int16_t(k), wide[k], w, true)
                               : zipChannel(int16_t(k), planes[k], w, k % 2 == 0));
  if (sixteen) {
    doc.depth = 16;
    doc.layersInLr16 = true;
    channels[0] = rawChannel(-1, bigEndian16(std::vector<uint16_t>(size_t(w), 0xFFFF)));
  }
  doc.layers = {layerWith(w, 1, channels, "ink")};
  return doc;
}

Words swopWords(bool opaque) {
  Words words;
  uint8_t alpha = 0xFF;
  for (const CmykCase& c : kCmykCases) {
    words.push_back(uint32_t(opaque ? 0xFF : alpha) << 24 | c.swop);
    alpha = uint8_t(alpha + 0xF0);
  }
  return words;
}

Words loadCmyk(const TestDocument& doc, const ColourOptions& options, PsdDocument& loaded) {
  loaded.setColourOptions(options);
  if (!loadBytes(loaded, doc.build())) return {};
  return layerWords(loaded, 0);
}

TEST(Cmyk, EmbeddedProfileThroughLittleCms) {
  const Bytes swop = readFile(kSwopProfile);
  ASSERT_FALSE(swop.empty()) << "install libgs-common for " << kSwopProfile;
  ColourOptions nowhere;
  nowhere.systemCmykProfilePath = "/nonexistent/cmyk.icc";
  PsdDocument loaded;
  EXPECT_EQ(loadCmyk(cmykDocument(swop), nowhere, loaded), swopWords(false)) << loaded.loadErrorText();
  EXPECT_EQ(loaded.appliedProfile().source, AppliedProfile::Source::kEmbedded);
  EXPECT_EQ(loaded.appliedProfile().description, "Artifex CMYK SWOP Profile");
  EXPECT_TRUE(loaded.loadWarnings().empty());
  // 16-bit samples v x 257 convert as the 8-bit v.
  PsdDocument deep;
  EXPECT_EQ(loadCmyk(cmykDocument(swop, true), nowhere, deep), swopWords(true)) << deep.loadErrorText();
  // The embedded profile wins over one given.
  ColourOptions other = nowhere;
  other.cmykProfilePath = kOtherCmykProfile;
  PsdDocument embeddedFirst;
  EXPECT_EQ(loadCmyk(cmykDocument(swop), other, embeddedFirst), swopWords(false));
}

TEST(Cmyk, WithoutAnEmbeddedProfile) {
  // The system's profile, then the one given, and without either refused.
  const Bytes swop = readFile(kSwopProfile);
  ASSERT_FALSE(swop.empty()) << "install libgs-common for " << kSwopProfile;
  ColourOptions system;
  system.systemCmykProfilePath = kSwopProfile;
  PsdDocument fromSystem;
  EXPECT_EQ(loadCmyk(cmykDocument({}), system, fromSystem), swopWords(false));
  EXPECT_EQ(fromSystem.appliedProfile().source, AppliedProfile::Source::kSystem);

  ColourOptions given;
  given.systemCmykProfilePath = "/nonexistent/cmyk.icc";
  given.cmykProfilePath = kSwopProfile;
  PsdDocument fromOption;
  EXPECT_EQ(loadCmyk(cmykDocument({}), given, fromOption), swopWords(false));
  EXPECT_EQ(fromOption.appliedProfile().source, AppliedProfile::Source::kOption);
  // Another profile gives other colours: 0xE2BA91 for the sixth case.
  given.cmykProfilePath = kOtherCmykProfile;
  PsdDocument other;
  const Words otherWords = loadCmyk(cmykDocument({}), given, other);
  ASSERT_EQ(otherWords.size(), std::size(kCmykCases));
  EXPECT_EQ(otherWords[6] & 0xFFFFFFu, 0xE2BA91u);

  ColourOptions none;
  none.systemCmykProfilePath = "/nonexistent/cmyk.icc";
  PsdDocument refused;
  EXPECT_TRUE(loadCmyk(cmykDocument({}), none, refused).empty());
  EXPECT_EQ(refused.loadStatus(), LoadStatus::Unsupported);
  EXPECT_NE(refused.loadErrorText().find("-cmykprofile"), std::string::npos) << refused.loadErrorText();
  none.cmykProfilePath = "/nonexistent/given.icc";
  PsdDocument missingGiven;
  EXPECT_TRUE(loadCmyk(cmykDocument({}), none, missingGiven).empty());
  EXPECT_NE(missingGiven.loadErrorText().find("/nonexistent/given.icc"), std::string::npos);
}

TEST(Cmyk, RepeatedColoursComeOutAsEachAlone) {
  // 200 colours in a shuffled order over 3 x 4096 pixels: repeats within a
  // segment, across segments and colours that share an entry of the
  // cache. Each pixel is what the same colour gives in a document of its
  // own list, where it comes once.
  ColourOptions system;
  system.systemCmykProfilePath = kSwopProfile;
  for (bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen);
    constexpr int kColours = 200, kWidth = 128, kHeight = 96;
    std::vector<std::vector<uint16_t>> palette(4);
    uint32_t state = 7;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    for (auto& plane : palette)
      for (int c = 0; c < kColours; ++c) plane.push_back(uint16_t(sixteen ? next() & 0xFFFF : next() & 0xFF));
    std::vector<int> order;
    for (int i = 0; i < kWidth * kHeight; ++i) order.push_back(next() % 7 < 3 && i > 0 ? order.back() : int(next() % kColours));
    auto document = [&](const std::vector<int>& indices, int width) {
      TestDocument doc;
      doc.colorMode = 4;
      doc.channels = 4;
      std::vector<TestChannel> channels;
      for (int k = 0; k < 4; ++k) {
        std::vector<uint16_t> wide;
        Bytes narrow;
        for (int index : indices) {
          wide.push_back(palette[size_t(k)][size_t(index)]);
          narrow.push_back(uint8_t(palette[size_t(k)][size_t(index)]));
        }
        channels.push_back(rawChannel(int16_t(k), sixteen ? bigEndian16(wide) : narrow));
      }
      if (sixteen) {
        doc.depth = 16;
        doc.layersInLr16 = true;
      }
      doc.layers = {layerWith(width, int(indices.size()) / width, channels, "ink")};
      return doc;
    };
    std::vector<int> once;
    for (int c = 0; c < kColours; ++c) once.push_back(c);
    PsdDocument alone, repeated;
    const Words each = loadCmyk(document(once, kColours), system, alone);
    const Words all = loadCmyk(document(order, kWidth), system, repeated);
    ASSERT_EQ(each.size(), size_t(kColours)) << alone.loadErrorText();
    ASSERT_EQ(all.size(), order.size()) << repeated.loadErrorText();
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(all[i], each[size_t(order[i])]) << i;
  }
}

TEST(Cmyk, UnusableEmbeddedProfileFallsBackWithAWarning) {
  ColourOptions system;
  system.systemCmykProfilePath = kSwopProfile;
  const Bytes rgbProfile = readFile("/usr/share/color/icc/ghostscript/srgb.icc");
  for (const Bytes& embedded : {Bytes(300, 0x5A), rgbProfile}) {
    PsdDocument loaded;
    EXPECT_EQ(loadCmyk(cmykDocument(embedded), system, loaded), swopWords(false));
    EXPECT_EQ(loaded.appliedProfile().source, AppliedProfile::Source::kSystem);
    ASSERT_EQ(loaded.loadWarnings().size(), 1u);
    EXPECT_NE(loaded.loadWarnings()[0].find("embedded colour profile"), std::string::npos);
  }
}

TEST(Cmyk, CommandLineOptionWarningAndManifest) {
  ScratchDir dir;
  writeFile(dir.file("bad.psd"), cmykDocument(Bytes(64, 1)).build());
  const RunResult run =
      runQuorvex({"-manifest", "m.json", "-cmykprofile", kSwopProfile, "bad.psd"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "quorvex: bad.psd: its embedded colour profile cannot be used (LittleCMS cannot read "
            "it)\n");
  EXPECT_TRUE(fileExists(dir.file("ink.tga")));
  const Bytes text = readFile(dir.file("m.json"));
  const nlohmann::json manifest = nlohmann::json::parse(text.begin(), text.end());
  EXPECT_EQ(manifest["colourProfile"],
            nlohmann::json::parse(R"({"description": "Artifex CMYK SWOP Profile", "source": "option"})"));
  const RunResult noFile = runQuorvex({"-cmykprofile"}, dir.path());
  EXPECT_EQ(noFile.status, 2);
  EXPECT_NE(noFile.err.find("'-cmykprofile' needs a file name"), std::string::npos);
}

// Resource 1045: a u32 count of UTF-16 units and the units, per channel.
Bytes unicodeNames(const std::vector<std::u16string>& names) {
  Bytes out;
  for (const std::u16string& name : names) {
    putU32(out, uint32_t(name.size()));
    for (char16_t unit : name) putU16(out, unit);
  }
  return out;
}

TEST(Multichannel, EachChannelItsOwnGrayLayerNamedFromItsResource) {
  // Three channels of 16 bits, PackBits; the second's name is empty and the
  // third has none, so both are numbered. No layers, whatever the records
  // say, and no channel is alpha.
  TestDocument doc;
  doc.colorMode = 7;
  doc.depth = 16;
  doc.channels = 3;
  doc.width = 2;
  doc.height = 1;
  doc.noLayerInfo = true;
  doc.imageResources = imageResource(1045, unicodeNames({u"M\u00e4sk\0", u""}));
  const std::vector<uint16_t> samples[3] = {{0, 0xFFFF}, {0x8080, 0x0101}, {0x1234, 0xFEFF}};
  std::vector<Bytes> rows;
  for (const std::vector<uint16_t>& channel : samples) rows.push_back(packBitsEncodeRow(bigEndian16(channel)));
  putU16(doc.imageData, 1);
  for (const Bytes& row : rows) putU16(doc.imageData, uint32_t(row.size()));
  for (const Bytes& row : rows) append(doc.imageData, row);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build())) << loaded.loadErrorText();
  ASSERT_EQ(loaded.layerCount(), 3);
  EXPECT_TRUE(loaded.layersAreMergedImage());
  EXPECT_EQ(layerWords(loaded, 0), (Words{0xFF000000u, 0xFFFFFFFFu}));
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF808080u, 0xFF010101u}));
  EXPECT_EQ(layerWords(loaded, 2), (Words{0xFF121212u, 0xFFFEFEFEu}));
  EXPECT_STREQ(loaded.layerRecord(0)->name, "M\xC3\xA4sk");
  EXPECT_EQ(loaded.layerRecord(0)->unicodeName, "M\xC3\xA4sk");
  EXPECT_STREQ(loaded.layerRecord(1)->name, "Channel 2");
  EXPECT_STREQ(loaded.layerRecord(2)->name, "Channel 3");

  ScratchDir dir;
  doc.depth = 8;
  doc.imageData.clear();
  putU16(doc.imageData, 0);
  append(doc.imageData, {1, 2, 3, 4, 5, 6});
  writeFile(dir.file("masks.psd"), doc.build());
  const RunResult run = runQuorvex({"-layernum", "masks.psd"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "quorvextga v1.0\n"
            "Layer 0: \"M\xC3\xA4sk\", width:2, height:1, x:0, y:0\n"
            "Layer 1: \"Channel 2\", width:2, height:1, x:0, y:0\n"
            "Layer 2: \"Channel 3\", width:2, height:1, x:0, y:0\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"0-M__sk.tga", "1-Channel_2.tga", "2-Channel_3.tga",
                                                  "masks.psd"}));
}

TEST(SrgbOption, AdobeRgbConvertedOnlyWhenAsked) {
  // Adobe RGB compatible (ghostscript's a98.icc) to sRGB by LittleCMS, the
  // expected bytes through Pillow's ImageCms with the same intent and flags.
  const Bytes a98 = readFile("/usr/share/color/icc/ghostscript/a98.icc");
  const Bytes srgb = readFile("/usr/share/color/icc/ghostscript/srgb.icc");
  ASSERT_FALSE(a98.empty());
  const Bytes r = {128, 200, 10, 255}, g = {128, 100, 220, 0}, b = {128, 50, 240, 0};
  TestDocument doc;
  doc.imageResources = imageResource(1039, a98);
  doc.layers = {layerWith(4, 1, {rawChannel(0, r), rawChannel(1, g), rawChannel(2, b)}, "photo")};
  const Words stored = {0xFF808080u, 0xFFC86432u, 0xFF0ADCF0u, 0xFFFF0000u};
  const Words converted = {0xFF818181u, 0xFFE3642Au, 0xFF00DDF1u, 0xFFFF0000u};
  ColourOptions asked;
  asked.convertToSrgb = true;
  PsdDocument plain, managed;
  ASSERT_TRUE(loadBytes(plain, doc.build()));
  EXPECT_EQ(layerWords(plain, 0), stored);
  EXPECT_EQ(plain.appliedProfile().source, AppliedProfile::Source::kNone);
  managed.setColourOptions(asked);
  ASSERT_TRUE(loadBytes(managed, doc.build()));
  EXPECT_EQ(layerWords(managed, 0), converted);
  EXPECT_EQ(managed.appliedProfile().source, AppliedProfile::Source::kEmbedded);
  EXPECT_EQ(managed.appliedProfile().description, "Artifex Software A98 ICC Profile");

  // 16 bits as 16 bits: v x 257 converts as v.
  TestDocument deep = doc;
  deep.depth = 16;
  deep.layersInLr16 = true;
  auto widen = [](const Bytes& v) {
    std::vector<uint16_t> out;
    for (uint8_t x : v) out.push_back(uint16_t(x * 257));
    return bigEndian16(out);
  };
  deep.layers = {layerWith(4, 1, {rawChannel(0, widen(r)), rawChannel(1, widen(g)), rawChannel(2, widen(b))})};
  PsdDocument managedDeep;
  managedDeep.setColourOptions(asked);
  ASSERT_TRUE(loadBytes(managedDeep, deep.build()));
  EXPECT_EQ(layerWords(managedDeep, 0), converted);

  // An sRGB document is left as stored, also with -srgb.
  doc.imageResources = imageResource(1039, srgb);
  PsdDocument already;
  already.setColourOptions(asked);
  ASSERT_TRUE(loadBytes(already, doc.build()));
  EXPECT_EQ(layerWords(already, 0), stored);
  EXPECT_EQ(already.appliedProfile().source, AppliedProfile::Source::kNone);

  // Through the command line, with the manifest.
  ScratchDir dir;
  doc.imageResources = imageResource(1039, a98);
  writeFile(dir.file("a98.psd"), doc.build());
  const RunResult run = runQuorvex({"-srgb", "-manifest", "m.json", "a98.psd"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  const Bytes tga = readFile(dir.file("photo.tga"));
  ASSERT_EQ(tga.size(), 18u + 16u);
  EXPECT_EQ((Bytes(tga.begin() + 18, tga.begin() + 22)), (Bytes{0x81, 0x81, 0x81, 0xFF}));  // BGRA
  const Bytes text = readFile(dir.file("m.json"));
  EXPECT_EQ(nlohmann::json::parse(text.begin(), text.end())["colourProfile"]["source"], "embedded");
}

TEST(SrgbOption, GrayFromItsProfile) {
  // Ghostscript's sGray profile keeps these grays as they are.
  const Bytes sgray = readFile("/usr/share/color/icc/ghostscript/default_gray.icc");
  ASSERT_FALSE(sgray.empty());
  TestDocument doc;
  doc.colorMode = 1;
  doc.channels = 1;
  doc.imageResources = imageResource(1039, sgray);
  doc.layers = {layerWith(4, 1, {rawChannel(-1, {255, 255, 0x80, 0}), rawChannel(0, {0, 64, 128, 255})})};
  ColourOptions asked;
  asked.convertToSrgb = true;
  PsdDocument managed;
  managed.setColourOptions(asked);
  ASSERT_TRUE(loadBytes(managed, doc.build()));
  EXPECT_EQ(layerWords(managed, 0), (Words{0xFF000000u, 0xFF404040u, 0x80808080u, 0x00FFFFFFu}));
  EXPECT_EQ(managed.appliedProfile().description, "Artifex Software sGray ICC Profile");
}

}  // namespace
