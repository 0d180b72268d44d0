// Channels put together into 8-bit RGBA for the modes beyond RGB: gray as
// red, green and blue (grayscale, and duotone, whose inks are not
// simulated), palette indices to their colours and the transparency index,
// bitmap bits to black and white.
#include <gtest/gtest.h>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

TEST(Grayscale, LayersAndMergedImage) {
  // Channel 0 is the gray, written as red = green = blue; -1 is alpha.
  TestDocument doc;
  doc.colorMode = 1;
  doc.channels = 1;
  doc.layers = {layerWith(2, 1, {rawChannel(0, {0x10, 0xF0})}, "gray"),
                layerWith(2, 1, {rawChannel(-1, {0x80, 0}), rawChannel(0, {1, 2})}, "alpha")};
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  EXPECT_EQ(layerWords(loaded, 0), (Words{0xFF101010u, 0xFFF0F0F0u}));
  EXPECT_EQ(layerWords(loaded, 1), (Words{0x80010101u, 0x00020202u}));

  // 16 bits, from Lr16.
  TestDocument deep = doc;
  deep.depth = 16;
  deep.layersInLr16 = true;
  deep.layers = {layerWith(2, 1, {rawChannel(0, bigEndian16({0x1010, 0xFFFF})),
                                  rawChannel(-1, bigEndian16({0x8080, 0}))})};
  EXPECT_EQ(loadedWords(deep.build()), (Words{0x80101010u, 0x00FFFFFFu}));

  // The merged image: channel 0 gray, channel 1 transparency when an Mtrn
  // block says so, else a saved selection that changes nothing.
  for (uint16_t channels : {1, 2, 3}) {
    TestDocument flat;
    flat.colorMode = 1;
    flat.sectionBlocks = taggedBlock("8BIM", "Mtrn", Bytes(4, 0), 4, 4);
    flat.channels = channels;
    flat.width = 2;
    flat.height = 1;
    putU16(flat.imageData, 0);
    append(flat.imageData, {0x33, 0x44});
    for (uint16_t c = 1; c < channels; ++c) append(flat.imageData, {0x7F, uint8_t(c)});
    const Words expected = channels == 1 ? Words{0xFF333333u, 0xFF444444u}
                                         : Words{0x7F333333u, 0x01444444u};
    EXPECT_EQ(loadedWords(flat.build()), expected) << channels;
    flat.sectionBlocks.clear();
    EXPECT_EQ(loadedWords(flat.build()), (Words{0xFF333333u, 0xFF444444u})) << channels;
  }
}

TEST(Duotone, ItsGrayAsRedGreenAndBlue) {
  // The inks in the colour mode data are not simulated: channel 0 is the
  // gray (0 black), -1 alpha, as in a grayscale document.
  TestDocument doc;
  doc.colorMode = 8;
  doc.channels = 1;
  doc.colorModeData = ramp(40, 1, 3);
  doc.layers = {layerWith(2, 1, {rawChannel(-1, {0x80, 0}), rawChannel(0, {0, 0xFE})}, "tone")};
  EXPECT_EQ(loadedWords(doc.build()), (Words{0x80000000u, 0x00FEFEFEu}));
  TestDocument flat = doc;
  flat.layers.clear();
  flat.noLayerInfo = true;
  flat.width = 2;
  flat.height = 1;
  flat.channels = 2;
  putU16(flat.imageData, 0);
  append(flat.imageData, {0x10, 0xEF, 0x00, 0x40});
  EXPECT_EQ(loadedWords(flat.build()), (Words{0xFF101010u, 0xFFEFEFEFu}));
}

// A palette whose colour i is (i, 255 - i, i / 2).
Bytes testPalette() {
  Bytes palette(768);
  for (int i = 0; i < 256; ++i) {
    palette[size_t(i)] = uint8_t(i);
    palette[size_t(256 + i)] = uint8_t(255 - i);
    palette[size_t(512 + i)] = uint8_t(i / 2);
  }
  return palette;
}

TEST(Indexed, PaletteAndTransparencyIndex) {
  TestDocument doc;
  doc.colorMode = 2;
  doc.channels = 1;
  doc.width = 4;
  doc.height = 1;
  doc.colorModeData = testPalette();
  doc.noLayerInfo = true;
  putU16(doc.imageData, 1);  // PackBits: one row of 4 indices
  const Bytes row = packBitsEncodeRow({0, 7, 7, 255});
  putU16(doc.imageData, uint32_t(row.size()));
  append(doc.imageData, row);
  const Words opaque = {0xFF00FF00u, 0xFF07F803u, 0xFF07F803u, 0xFFFF007Fu};
  EXPECT_EQ(loadedWords(doc.build()), opaque);

  // Resource 1047 names the transparent index; other resources around it
  // (one with a name, one of odd size) are passed over.
  TestDocument transparent = doc;
  Bytes named = {'8', 'B', 'I', 'M'};
  putU16(named, 1005);
  append(named, {3, 'a', 'b', 'c'});
  putU32(named, 3);
  append(named, {1, 2, 3, 0});
  transparent.imageResources = named;
  append(transparent.imageResources, imageResource(1047, {0, 7}));
  append(transparent.imageResources, imageResource(1036, Bytes(5, 9)));
  EXPECT_EQ(loadedWords(transparent.build()),
            (Words{0xFF00FF00u, 0x0007F803u, 0x0007F803u, 0xFFFF007Fu}));

  // Layer records added by a converter are passed over: the merged image
  // is the document.
  TestDocument layered = doc;
  layered.noLayerInfo = false;
  layered.layers = {plainLayer(1, 2, 3, "extra"), plainLayer(4, 5, 6, "more")};
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, layered.build()));
  ASSERT_EQ(loaded.layerCount(), 1);
  EXPECT_STREQ(loaded.layerRecord(0)->name, "");
  EXPECT_EQ(layerWords(loaded, 0), opaque);

  // A short palette: the colours it lacks are black.
  TestDocument shortPalette = doc;
  shortPalette.colorModeData.resize(300);
  EXPECT_EQ(loadedWords(shortPalette.build()),
            (Words{0xFF00FF00u, 0xFF07F800u, 0xFF07F800u, 0xFFFF0000u}));
}

TEST(Bitmap, RowsOfBitsRawAndPackBits) {
  // 10 pixels wide: rows of 2 bytes, most significant bit first, 1 black.
  const Bytes rows = {0b10110000, 0b01000000, 0b00000000, 0b11111111};
  const PackedPixel k = 0xFF000000u, w = 0xFFFFFFFFu;
  const Words expected = {k, w, k, k, w, w, w, w, w, k, w, w, w, w, w, w, w, w, k, k};
  for (bool packBits : {false, true}) {
    TestDocument doc;
    doc.colorMode = 0;
    doc.depth = 1;
    doc.channels = 1;
    doc.width = 10;
    doc.height = 2;
    doc.noLayerInfo = packBits;  // the layered one's records are passed over
    if (!packBits) doc.layers = {plainLayer(1, 2, 3)};
    putU16(doc.imageData, packBits ? 1 : 0);
    if (packBits) {
      const Bytes first = packBitsEncodeRow({rows[0], rows[1]});
      const Bytes second = packBitsEncodeRow({rows[2], rows[3]});
      putU16(doc.imageData, uint32_t(first.size()));
      putU16(doc.imageData, uint32_t(second.size()));
      append(doc.imageData, first);
      append(doc.imageData, second);
    } else {
      append(doc.imageData, rows);
    }
    EXPECT_EQ(loadedWords(doc.build()), expected) << packBits;
  }
}

}  // namespace
