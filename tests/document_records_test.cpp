// Header, skipped sections and layer records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "test_support.h"

namespace {

// Builds a document with one 1x1 layer at the origin whose raw channels 0, 1 and 2 hold 1, 2 and
// 3, so its single pixel loads as 0xFF010203: opaque, red 1, green 2, blue 3.
TestDocument oneLayerDocument(const std::string& name = "a") {
  TestDocument doc;
  TestLayer layer = layerAt(0, 0, 1, 1, name);
  layer.channels = {rawChannel(0, {1}), rawChannel(1, {2}), rawChannel(2, {3})};
  doc.layers = {layer};
  return doc;
}

// A failed load must leave no layers behind, whether the signature is wrong or the buffer is too
// short to hold one.
TEST(DocumentHeader, RejectsMissingSignatureAndShortFiles) {
  PsdDocument doc;
  Bytes good = oneLayerDocument().build();
  ASSERT_TRUE(loadBytes(doc, good));
  ASSERT_EQ(doc.layerCount(), 1);

  Bytes wrong = good;
  wrong[0] = 'X';
  EXPECT_FALSE(loadBytes(doc, wrong));
  EXPECT_EQ(doc.layerCount(), 0);
  EXPECT_EQ(doc.loadStatus(), LoadStatus::NotPsd);

  // The good document is loaded again first, so the zero count after the 3-byte buffer shows that
  // a failed load drops layers already held, not just that none were ever read.
  ASSERT_TRUE(loadBytes(doc, good));
  EXPECT_FALSE(loadBytes(doc, Bytes{'8', 'B', 'P'}));  // fewer than 4 bytes, after a load
  EXPECT_EQ(doc.layerCount(), 0);
  EXPECT_FALSE(loadBytes(doc, Bytes{}));
}

TEST(DocumentHeader, ReadsFormatVersionsOneAndTwo) {
  // The signature is intact in every case, so versions 0, 3 and 0xFFFF are refused as Unsupported
  // rather than NotPsd.
  for (uint16_t version : {0, 1, 2, 3, 0xFFFF}) {
    TestDocument doc = oneLayerDocument();
    doc.version = version;
    PsdDocument loaded;
    SCOPED_TRACE(version);
    const bool accepted = version == 1 || version == 2;
    EXPECT_EQ(loadBytes(loaded, doc.build()), accepted);
    EXPECT_EQ(loaded.loadStatus(), accepted ? LoadStatus::Ok : LoadStatus::Unsupported);
  }
}

TEST(DocumentHeader, ReadsOnlyThePairsOfModeAndDepthThatExist) {
  // Bitmap 1; grayscale 8, 16, 32; indexed 8; RGB 8, 16, 32; CMYK 8, 16
  // (through the system's profile); multichannel 8, 16 (a layer per
  // channel); duotone 8; Lab 8, 16. Every other pair, depth 0 included, is
  // a damaged header or a kind not read.
  const std::pair<uint16_t, uint16_t> existing[] = {
      {0, 1}, {1, 8},  {1, 16}, {1, 32}, {2, 8}, {3, 8}, {3, 16}, {3, 32},
      {4, 8}, {4, 16}, {7, 8},  {7, 16}, {8, 8}, {9, 8}, {9, 16}};
  // Looks a (mode, depth) pair up in the table by value; any pair not listed must be refused.
  const auto exists = [&](uint16_t mode, uint16_t depth) {
    return std::find(std::begin(existing), std::end(existing), std::make_pair(mode, depth)) !=
           std::end(existing);
  };
  const uint16_t modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFFFF};
  // Each pair in the table uses a mode and a depth from these two arrays, so each of the 15 is
  // tried once per version among the 2 x 12 x 13 = 312 combinations.
  const uint16_t depths[] = {0, 1, 2, 4, 7, 8, 9, 15, 16, 17, 24, 32, 0xFFFF};
  int loadedPairs = 0;
  for (uint16_t version : {1, 2}) {
    for (uint16_t mode : modes) {
      for (uint16_t depth : depths) {
        TestDocument doc = oneLayerDocument();
        doc.version = version;
        doc.colorMode = mode;
        doc.depth = depth;
        PsdDocument loaded;
        SCOPED_TRACE(testing::Message() << "version " << version << " mode " << mode << " depth "
                                        << depth);
        const bool accepted = exists(mode, depth);
        EXPECT_EQ(loadBytes(loaded, doc.build()), accepted);
        if (accepted) {
          EXPECT_EQ(loaded.loadStatus(), LoadStatus::Ok);
          // Multichannel documents (mode 7) load as one layer per header channel; the other
          // accepted kinds keep this document's single layer.
          EXPECT_EQ(loaded.layerCount(), mode == 7 ? int(doc.channels) : 1);
          ++loadedPairs;
        } else {
          EXPECT_EQ(loaded.loadStatus(), LoadStatus::Unsupported);
          EXPECT_EQ(loaded.layerCount(), 0);
          EXPECT_FALSE(loaded.loadErrorText().empty());
        }
      }
    }
  }
  // 30 accepted loads means every listed pair was reached and accepted under both versions.
  EXPECT_EQ(loadedPairs, 2 * int(std::size(existing)));
}

TEST(DocumentHeader, MissingFileReportsWhy) {
  PsdDocument doc;
  // The error text is the system's message for a missing file.
  EXPECT_FALSE(doc.load("/nonexistent/quorvex/file.psd"));
  EXPECT_EQ(doc.loadStatus(), LoadStatus::CannotOpen);
  EXPECT_EQ(doc.loadErrorText(), std::strerror(ENOENT));
}

TEST(DocumentWithoutLayers, IsOneCanvasLayer) {
  TestDocument doc;
  doc.noLayerInfo = true;
  doc.width = 3;
  doc.height = 2;
  doc.channels = 5;
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  ASSERT_EQ(loaded.layerCount(), 1);
  // x and y start at 1, so the expected zeros show that layerPixels wrote the canvas position.
  int w = 0, h = 0, x = 1, y = 1;
  loaded.layerPixels(0, w, h, x, y);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // The canvas layer takes its channel count from the header, here 5.
  EXPECT_EQ(loaded.layerRecord(0)->channelCount, 5);
  EXPECT_STREQ(loaded.layerRecord(0)->name, "");
}

TEST(DocumentWithoutLayers, CutOffHeaderStillLoadsAsCanvas) {
  // Every steering value read past the end is 0, so the layer section is
  // empty and the document is one canvas layer (no pixels: nothing to read).
  Bytes header = oneLayerDocument().build();
  // 26 bytes is the whole header and nothing more: every section length after it is missing.
  header.resize(26);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, header));
  ASSERT_EQ(loaded.layerCount(), 1);
  // The layer exists but its pixels lie past the end of the data, so they are reported as not
  // reached.
  EXPECT_EQ(loaded.layerPixelStatus(0), PixelStatus::NotReached);
}

TEST(LayerRecords, LayerCounts) {
  // A count of 0 is a document without layers: its merged image is the one
  // canvas layer.
  for (int count : {0, 3}) {
    // Whether the count is stored negative or positive, the same number of layers is loaded.
    for (bool negative : {false, true}) {
      TestDocument doc;
      doc.negativeLayerCount = negative;
      for (int i = 0; i < count; ++i) doc.layers.push_back(oneLayerDocument().layers[0]);
      PsdDocument loaded;
      ASSERT_TRUE(loadBytes(loaded, doc.build()));
      EXPECT_EQ(loaded.layerCount(), count == 0 ? 1 : count);
    }
  }
}

// A count of 0x8000 is -32768 when read as a signed 16-bit value; its size, 32768, is used even
// though that does not fit in a signed 16-bit number.
TEST(LayerRecords, CountOfMinus32768IsTaken32768) {
  Bytes doc = oneLayerDocument().build();
  // The count sits after the header (26), two empty sections (8) and the two
  // section lengths (8); the records that follow are cut off.
  doc.resize(42);
  // putU16 appends after the resize, so the count lands at bytes 42 and 43, and the document ends
  // there.
  putU16(doc, 0x8000);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc));
  EXPECT_EQ(loaded.layerCount(), 32768);
}

TEST(LayerRecords, OutOfRangeQueries) {
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, oneLayerDocument().build()));
  // On a one-layer document both -1 and 1 are out of range: such a layer counts as hidden, has no
  // record or pixels, and leaves the output values as they were.
  for (int index : {-1, 1}) {
    EXPECT_TRUE(loaded.isLayerHidden(index));
    EXPECT_EQ(loaded.layerRecord(index), nullptr);
    int w = 7, h = 8, x = 9, y = 10;
    EXPECT_EQ(loaded.layerPixels(index, w, h, x, y), nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 10);
  }
}

TEST(LayerRecords, FlagsAndBounds) {
  TestDocument doc = oneLayerDocument();
  doc.layers.push_back(doc.layers[0]);
  // Flag 0x02 reads as hidden, and with 0x01 clear the transparency counts as unlocked; layer 1,
  // with only 0x01 set, is shown with its transparency locked.
  doc.layers[0].flags = 0x02;
  doc.layers[1].flags = 0x01;
  // Width is right - left = 1 and height is bottom - top = 1; the position is (left, top) = (7,
  // -5), so negative coordinates are kept.
  doc.layers[1].top = -5;
  doc.layers[1].left = 7;
  doc.layers[1].bottom = -4;
  doc.layers[1].right = 8;
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  EXPECT_TRUE(loaded.isLayerHidden(0));
  EXPECT_TRUE(loaded.layerRecord(0)->transparencyUnlocked);
  EXPECT_FALSE(loaded.isLayerHidden(1));
  EXPECT_FALSE(loaded.layerRecord(1)->transparencyUnlocked);
  int w, h, x, y;
  loaded.layerPixels(1, w, h, x, y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, -5);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  // Neither blend mode nor opacity is set here, so these check the values the builder writes when
  // left alone.
  EXPECT_EQ(std::memcmp(loaded.layerRecord(1)->blendModeKey, "norm", 4), 0);
  EXPECT_EQ(loaded.layerRecord(1)->opacity, 255);
}

TEST(LayerRecords, NamesOfEveryLengthAreKeptOrCut) {
  // Names keep at most 33 characters: lengths up to 33 come back whole, and 34, 100 and 255 come
  // back as their first 33. The "next" layer shows the reader stepped past the whole stored name.
  for (size_t length : {0u, 1u, 2u, 3u, 32u, 33u, 34u, 100u, 255u}) {
    std::string name;
    for (size_t i = 0; i < length; ++i) name += char('a' + i % 26);
    TestDocument doc = oneLayerDocument(name);
    doc.layers.push_back(oneLayerDocument("next").layers[0]);
    PsdDocument loaded;
    ASSERT_TRUE(loadBytes(loaded, doc.build()));
    SCOPED_TRACE(length);
    EXPECT_EQ(std::string(loaded.layerRecord(0)->name), name.substr(0, 33));
    EXPECT_STREQ(loaded.layerRecord(1)->name, "next");
  }
}

TEST(LayerRecords, MaskBlocksAndTaggedBlocksDoNotDisturbTheNextRecord) {
  for (size_t maskBytes : {0u, 20u, 36u}) {
    // A tagged-block length of 1001 is odd, so the second record is found only if every length is
    // followed exactly.
    for (size_t tagBytes : {0u, 12u, 1001u}) {
      TestDocument doc = oneLayerDocument("first");
      doc.layers[0].maskData = filled(maskBytes, 0xAB);
      doc.layers[0].blendingRanges = filled(8, 0xCD);
      doc.layers[0].taggedBlocks = filled(tagBytes, 0xEF);
      doc.layers.push_back(oneLayerDocument("second").layers[0]);
      PsdDocument loaded;
      ASSERT_TRUE(loadBytes(loaded, doc.build()));
      ASSERT_EQ(loaded.layerCount(), 2);
      EXPECT_STREQ(loaded.layerRecord(0)->name, "first");
      EXPECT_STREQ(loaded.layerRecord(1)->name, "second");
      // The second layer's pixel proves its channel data was found after the first layer's extra
      // blocks.
      EXPECT_EQ(layerWords(loaded, 1), std::vector<PackedPixel>{0xFF010203u});
    }
  }
}

TEST(LayerRecords, SkippedSectionsOfAnySize) {
  TestDocument doc = oneLayerDocument();
  // Both sections are skipped by their stored lengths, whatever their sizes.
  doc.colorModeData = filled(768, 1);
  doc.imageResources = filled(1234, 2);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  EXPECT_EQ(layerWords(loaded, 0), std::vector<PackedPixel>{0xFF010203u});
}

TEST(LayerRecords, ASecondLoadStartsAfresh) {
  PsdDocument loaded;
  TestDocument two = oneLayerDocument();
  two.layers.push_back(two.layers[0]);
  ASSERT_TRUE(loadBytes(loaded, two.build()));
  ASSERT_EQ(loaded.layerCount(), 2);
  // A second load replaces the two layers rather than adding to them, and clear() empties the
  // document.
  ASSERT_TRUE(loadBytes(loaded, oneLayerDocument().build()));
  EXPECT_EQ(loaded.layerCount(), 1);
  loaded.clear();
  EXPECT_EQ(loaded.layerCount(), 0);
}

}  // namespace
