// Layer records: their count, flags, bounds and names of every length, the
// blocks after each, and the sections skipped before them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

TEST(LayerRecords, LayerCounts) {
  // A count of 0 is a document without layers: its merged image is the one
  // canvas layer.
  for (int count : {0, 3}) {
    // The builder writes the count negated when asked, and the loader must give the same layer
    // count whichever sign is stored.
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

TEST(LayerRecords, CountOfMinus32768IsTaken32768) {
  Bytes doc = oneLayerDocument().build();
  // The count sits after the header (26), two empty sections (8) and the two
  // section lengths (8); the records that follow are cut off.
  doc.resize(42);
  // The two bytes appended at offset 42 are the count: 0x8000 is -32768 as a signed 16-bit value.
  // Its magnitude does not fit back in 16 signed bits, so the loader must negate it in a wider
  // type to get 32768. The load still succeeds although none of the records follow.
  putU16(doc, 0x8000);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc));
  EXPECT_EQ(loaded.layerCount(), 32768);
}

// The document holds one layer, so -1 and 1 both lie outside it. Such an index reads as hidden
// with no record. layerPixels returns null and leaves all four out-values unwritten, which the
// sentinels 7 to 10 show.
TEST(LayerRecords, OutOfRangeQueries) {
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, oneLayerDocument().build()));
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

// Flag 0x02 makes a layer hidden and 0x01 clears transparencyUnlocked. Bounds give x = left = 7, y
// = top = -5, w = right - left = 8 - 7 = 1 and h = bottom - top = -4 - (-5) = 1, so a negative top
// is kept as it is.
TEST(LayerRecords, FlagsAndBounds) {
  TestDocument doc = oneLayerDocument();
  doc.layers.push_back(doc.layers[0]);
  doc.layers[0].flags = 0x02;
  doc.layers[1].flags = 0x01;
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
  EXPECT_EQ(std::memcmp(loaded.layerRecord(1)->blendModeKey, "norm", 4), 0);
  EXPECT_EQ(loaded.layerRecord(1)->opacity, 255);
}

// Names are kept up to 33 bytes, and lengths 32 to 34 sit either side of that cut. The second
// record still reading "next" shows that the reader steps over the whole stored name, not only the
// kept part.
TEST(LayerRecords, NamesOfEveryLengthAreKeptOrCut) {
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

// Whatever the mask size, including the odd-sized 1001-byte tagged blocks, the second record's
// name and its pixel must come through intact. The reader therefore has to skip each block by its
// stated length.
TEST(LayerRecords, MaskBlocksAndTaggedBlocksDoNotDisturbTheNextRecord) {
  for (size_t maskBytes : {0u, 20u, 36u}) {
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
      EXPECT_EQ(layerWords(loaded, 1), std::vector<PackedPixel>{0xFF010203u});
    }
  }
}

// Colour mode data and image resources of 768 and 1234 bytes are skipped by their lengths before
// the layer pixels are read.
TEST(LayerRecords, SkippedSectionsOfAnySize) {
  TestDocument doc = oneLayerDocument();
  doc.colorModeData = filled(768, 1);
  doc.imageResources = filled(1234, 2);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  EXPECT_EQ(layerWords(loaded, 0), std::vector<PackedPixel>{0xFF010203u});
}

// A second load replaces the earlier layers instead of adding to them. clear() leaves no layers at
// all, not one canvas layer.
TEST(LayerRecords, ASecondLoadStartsAfresh) {
  PsdDocument loaded;
  TestDocument two = oneLayerDocument();
  two.layers.push_back(two.layers[0]);
  ASSERT_TRUE(loadBytes(loaded, two.build()));
  ASSERT_EQ(loaded.layerCount(), 2);
  ASSERT_TRUE(loadBytes(loaded, oneLayerDocument().build()));
  EXPECT_EQ(loaded.layerCount(), 1);
  loaded.clear();
  EXPECT_EQ(loaded.layerCount(), 0);
}

}  // namespace
