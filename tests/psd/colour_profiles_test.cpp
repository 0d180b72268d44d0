// Colours through ICC profiles: CMYK from the embedded profile, the
// system's or the one given, and RGB and gray from their embedded profile
// with -srgb. The expected bytes are LittleCMS's through Pillow's ImageCms;
// the profiles are those Debian's libgs-common installs, read from the
// system.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <string>
#include <vector>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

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
