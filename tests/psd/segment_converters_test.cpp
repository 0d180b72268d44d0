// Lab to sRGB, at 8 and 16 bits, in layers and the merged image: each
// expected byte is what LittleCMS gives (D50 Lab to sRGB, relative
// colorimetric) through Pillow's ImageCms.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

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

}  // namespace
