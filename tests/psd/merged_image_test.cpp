// The merged image as the document's layers: a document without a layer
// section or with an empty layer info is one canvas layer, its channels past
// the colours transparency only when the document says so; a multichannel
// document is a gray layer per channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

TEST(DocumentWithoutLayers, IsOneCanvasLayer) {
  TestDocument doc;
  doc.noLayerInfo = true;
  doc.width = 3;
  doc.height = 2;
  doc.channels = 5;
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  ASSERT_EQ(loaded.layerCount(), 1);
  int w = 0, h = 0, x = 1, y = 1;
  loaded.layerPixels(0, w, h, x, y);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(loaded.layerRecord(0)->channelCount, 5);
  EXPECT_STREQ(loaded.layerRecord(0)->name, "");
}

TEST(DocumentWithoutLayers, CutOffHeaderStillLoadsAsCanvas) {
  // Every steering value read past the end is 0, so the layer section is
  // empty and the document is one canvas layer (no pixels: nothing to read).
  Bytes header = oneLayerDocument().build();
  header.resize(26);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, header));
  ASSERT_EQ(loaded.layerCount(), 1);
  EXPECT_EQ(loaded.layerPixelStatus(0), PixelStatus::NotReached);
}

TEST(DocumentWithoutLayers, RawAndPackBitsImageData) {
  // Channels past red, green and blue are transparency only when the
  // document says so (an Mtrn, Mt16 or Mt32 block); otherwise they are spot
  // colours or saved selections and the canvas is opaque.
  struct Case {
    uint16_t channels;
    const char* block;  // empty: none
    PackedPixel expected;
  };
  const Case cases[] = {{3, "", 0xFF010203u},     {4, "", 0xFF010203u},     {4, "Mtrn", 0x04010203u},
                        {5, "", 0xFF010203u},     {5, "Mt16", 0x04010203u}, {5, "Mt32", 0x04010203u},
                        {3, "Mtrn", 0xFF010203u}, {4, "FMsk", 0xFF010203u}};
  for (const Case& c : cases) {
    for (bool packBits : {false, true}) {
      TestDocument doc;
      doc.noLayerInfo = c.block[0] == '\0';
      if (!doc.noLayerInfo) doc.sectionBlocks = taggedBlock("8BIM", c.block, Bytes(4, 0), 4, 4);
      doc.width = 2;
      doc.height = 2;
      doc.channels = c.channels;
      if (packBits) {
        putU16(doc.imageData, 1);
        // All row counts first, then every channel's rows.
        for (int i = 0; i < c.channels * 2; ++i) putU16(doc.imageData, 2);
        for (int ch = 0; ch < c.channels; ++ch)
          for (int row = 0; row < 2; ++row) append(doc.imageData, {0xFF, uint8_t(ch + 1)});
      } else {
        putU16(doc.imageData, 0);
        for (int ch = 0; ch < c.channels; ++ch) append(doc.imageData, filled(4, uint8_t(ch + 1)));
      }
      SCOPED_TRACE(testing::Message() << c.channels << " channels, block '" << c.block
                                      << "', packBits " << packBits);
      EXPECT_EQ(loadLayer(doc), Words(4, c.expected));
    }
  }
}

TEST(FlattenedDocuments, EmptyLayerInfoIsTheMergedImage) {
  // As the editor saves a document of only a background: a layer section
  // with an empty layer info and a tagged block. Written as today's
  // document without a layer section: one canvas layer, no name.
  TestDocument doc;
  doc.layers = {};
  doc.width = 2;
  doc.height = 1;
  doc.sectionBlocks = taggedBlock("8BIM", "FMsk", Bytes(12, 0), 4, 4);
  putU16(doc.imageData, 0);
  append(doc.imageData, {1, 2, 3, 4, 5, 6});
  const Words expected = {0xFF010305u, 0xFF020406u};

  struct Case {
    const char* what;
    Bytes bytes;
  };
  TestDocument zeroLength = doc;
  zeroLength.zeroLengthLayerInfo = true;
  // A layer info of length 0 holds no count: the global mask length after
  // it is not one (0x7FFF0000 would read as 32767 layers).
  Bytes hugeMask = zeroLength.build();
  const size_t maskLengthAt = 26 + 4 + 4 + 4 + 4;
  ASSERT_EQ(hugeMask[maskLengthAt], 0);
  hugeMask[maskLengthAt] = 0x7F;
  hugeMask[maskLengthAt + 1] = 0xFF;
  TestDocument emptyLr16 = doc;
  emptyLr16.layersInLr16 = true;
  const Case cases[] = {{"count 0", doc.build()},
                        {"length 0", zeroLength.build()},
                        {"length 0, big global mask", hugeMask},
                        {"empty Lr16", emptyLr16.build()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsdDocument loaded;
    ASSERT_TRUE(loadBytes(loaded, c.bytes));
    ASSERT_EQ(loaded.layerCount(), 1);
    EXPECT_STREQ(loaded.layerRecord(0)->name, "");
    EXPECT_EQ(layerWords(loaded, 0), expected);
  }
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

}  // namespace
