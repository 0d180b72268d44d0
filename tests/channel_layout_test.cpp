// Channels placed by the records' lengths and fed by their IDs, as real
// editors write them: masks, alpha last, ZIP.
#include <gtest/gtest.h>
#include <zlib.h>

#include "test_support.h"

namespace {

using Words = std::vector<PackedPixel>;

Words loadLayer(const TestDocument& doc, int index) {
  PsdDocument loaded;
  EXPECT_TRUE(loadBytes(loaded, doc.build()));
  return layerWords(loaded, index);
}

TEST(ChannelsFromRecords, MaskedLayerThenAnother) {
  // IDs -1, 0, 1, 2, -2: the user mask has its own 3x3 rectangle, which must
  // neither be decoded into the layer nor throw off the next layer.
  TestLayer masked = layerWith(2, 1, {rawChannel(-1, {0x80, 0xFF}), rawChannel(0, {1, 2}),
                                      rawChannel(1, {3, 4}), rawChannel(2, {5, 6}),
                                      rawChannel(-2, filled(9, 0x77))});
  masked.maskData = Bytes(20, 0);
  TestDocument doc;
  doc.layers = {masked, plainLayer(7, 8, 9)};
  EXPECT_EQ(loadLayer(doc, 0), (Words{0x80010305u, 0xFF020406u}));
  EXPECT_EQ(loadLayer(doc, 1), (Words{0xFF070809u, 0xFF070809u}));
}

TEST(ChannelsFromRecords, AlphaLastAndAnyOrder) {
  TestDocument doc;
  doc.layers = {layerWith(1, 1, {rawChannel(0, {1}), rawChannel(1, {2}), rawChannel(2, {3}),
                                 rawChannel(-1, {4})}),
                layerWith(1, 1, {rawChannel(2, {3}), rawChannel(-1, {0}), rawChannel(0, {1}),
                                 rawChannel(1, {2})})};
  EXPECT_EQ(loadLayer(doc, 0), (Words{0x04010203u}));
  // An alpha channel of zeros leaves the layer transparent.
  EXPECT_EQ(loadLayer(doc, 1), (Words{0x00010203u}));
}

TEST(ChannelsFromRecords, MissingChannelsKeepTheStartingValue) {
  TestDocument doc;
  doc.layers = {layerWith(1, 1, {rawChannel(1, {0x22})}),
                layerWith(1, 1, {rawChannel(-1, {0x99}), rawChannel(7, {0x55})})};
  EXPECT_EQ(loadLayer(doc, 0), (Words{0xFF002200u}));
  EXPECT_EQ(loadLayer(doc, 1), (Words{0x99000000u}));
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes samples(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    samples[i] = uint8_t(i % 7 == 0 ? seed >> 24 : (i * 3) & 0xFF);
  }
  return samples;
}

TEST(ChannelsFromRecords, ZipAndZipWithPrediction) {
  const int width = 37, height = 5;
  const size_t n = size_t(width) * height;
  const Bytes red = pattern(n, 1), green = pattern(n, 2), blue = pattern(n, 3);
  for (bool predicted : {false, true}) {
    TestDocument doc;
    doc.layers = {layerWith(width, height,
                            {zipChannel(0, red, width, predicted), zipChannel(1, green, width, predicted),
                             zipChannel(2, blue, width, predicted)}),
                  plainLayer(7, 8, 9)};
    Words words = loadLayer(doc, 0);
    ASSERT_EQ(words.size(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(words[i], 0xFF000000u | (uint32_t(red[i]) << 16) | (uint32_t(green[i]) << 8) | blue[i])
          << "predicted " << predicted << " pixel " << i;
    }
    EXPECT_EQ(loadLayer(doc, 1), (Words{0xFF070809u, 0xFF070809u}));
  }
}

TEST(ChannelsFromRecords, DamagedZipKeepsWhatInflatedAndZeroesTheRest) {
  const int width = 16, height = 16;
  const Bytes samples = pattern(256, 9);
  for (bool predicted : {false, true}) {
    TestChannel red = zipChannel(0, samples, width, predicted);
    red.bytes.resize(red.bytes.size() * 3 / 5);  // the stream breaks off
    TestDocument doc;
    doc.layers = {layerWith(width, height, {red}), plainLayer(7, 8, 9)};
    Words words = loadLayer(doc, 0);
    ASSERT_EQ(words.size(), 256u);
    size_t good = 0;
    while (good < 256 && ((words[good] >> 16) & 0xFF) == samples[good]) ++good;
    SCOPED_TRACE(testing::Message() << "predicted " << predicted << ", intact " << good);
    EXPECT_GT(good, 16u);
    EXPECT_LT(good, 256u);
    // Predicted, the broken row goes on with its last value (differences
    // of 0); every other missing sample is 0.
    const size_t rowEnd = predicted ? (good + width - 1) / width * width : good;
    for (size_t i = good; i < 256; ++i) {
      const uint32_t expected = i < rowEnd ? samples[good - 1] : 0;
      EXPECT_EQ((words[i] >> 16) & 0xFF, expected) << i;
    }
    EXPECT_EQ(loadLayer(doc, 1), (Words{0xFF070809u, 0xFF070809u}));
  }
}

TEST(ChannelsFromRecords, ZipStreamGivingMoreThanTheLayerStopsAtItsSize) {
  TestChannel red = zipChannel(0, filled(100000, 0x11), 1000, false);
  TestDocument doc;
  doc.layers = {layerWith(3, 2, {red}), plainLayer(7, 8, 9)};
  EXPECT_EQ(loadLayer(doc, 0), Words(6, 0xFF110000u));
  EXPECT_EQ(loadLayer(doc, 1), (Words{0xFF070809u, 0xFF070809u}));
}

TEST(ChannelsFromRecords, RawFirstLayerAndPackBitsLater) {
  TestDocument doc;
  doc.layers = {plainLayer(1, 2, 3),
                layerWith(2, 1, {packBitsChannel(0, {{0xFF, 4}}), packBitsChannel(1, {{0x80, 0x01, 5, 6}}),
                                 rawChannel(2, {7, 8})})};
  EXPECT_EQ(loadLayer(doc, 0), (Words{0xFF010203u, 0xFF010203u}));
  EXPECT_EQ(loadLayer(doc, 1), (Words{0xFF040507u, 0xFF040608u}));
}

TEST(ChannelsFromRecords, ChannelsAreDecodedOnlyWithinTheirLength) {
  // A PackBits packet that would run into the next channel reads zeros.
  TestChannel red = packBitsChannel(0, {{0x03, 1, 2}});  // literal of 4, 2 bytes there
  TestDocument doc;
  doc.layers = {layerWith(4, 1, {red, rawChannel(1, {9, 9, 9, 9})})};
  EXPECT_EQ(loadLayer(doc, 0), (Words{0xFF010900u, 0xFF020900u, 0xFF000900u, 0xFF000900u}));
}

TEST(ChannelsFromRecords, ChannelsOfNoOrOneByte) {
  TestChannel empty;  // length 0: raw, every sample 0
  empty.id = 0;
  TestChannel oneByte;  // length 1: no whole code, nothing decoded
  oneByte.id = 1;
  oneByte.bytes = {0};
  TestDocument doc;
  doc.layers = {layerWith(1, 1, {rawChannel(0, {5}), empty, rawChannel(1, {6}), oneByte,
                                 rawChannel(2, {7})})};
  EXPECT_EQ(loadLayer(doc, 0), (Words{0xFF000607u}));
}

TEST(ChannelsFromRecords, PaddingOfUpToThreeBytes) {
  for (int padding : {0, 1, 2, 3, 4}) {
    TestDocument doc;
    doc.layers = {layerWith(1, 1, {rawChannel(0, {1}), rawChannel(-1, {2}), rawChannel(1, {3}),
                                   rawChannel(2, {4})})};
    doc.layerInfoPadding = padding;
    SCOPED_TRACE(padding);
    // Alpha in the second place: fed by ID when the lengths hold; by
    // position, a 4-channel layer's first channel is alpha.
    const PackedPixel expected = padding <= 3 ? 0x02010304u : 0x01020304u;
    EXPECT_EQ(loadLayer(doc, 0), Words{expected});
  }
}

TEST(ChannelsFromRecords, LengthsThatDoNotAddUpFallBackToPositions) {
  TestDocument doc;
  doc.layers = {layerWith(1, 1, {rawChannel(-1, {0x80}), rawChannel(0, {1}), rawChannel(1, {2}),
                                 rawChannel(2, {3})}),
                plainLayer(7, 8, 9)};
  doc.layers[0].channels[1].lengthInRecord = 100;
  EXPECT_EQ(loadLayer(doc, 0), (Words{0x80010203u}));
  EXPECT_EQ(loadLayer(doc, 1), (Words{0xFF070809u, 0xFF070809u}));
  // ZIP is only read where the lengths hold: by position it reads nothing
  // but its code.
  TestDocument zip;
  zip.layers = {layerWith(1, 1, {zipChannel(0, {1}, 1, false)})};
  zip.layers[0].channels[0].lengthInRecord = 1;
  EXPECT_EQ(loadLayer(zip, 0), (Words{0xFF000000u}));
}

TEST(ChannelsFromRecords, FileCutInsideAChannel) {
  TestDocument doc;
  doc.layers = {plainLayer(1, 2, 3), plainLayer(4, 5, 6), plainLayer(7, 8, 9)};
  doc.layerInfoPadding = 0;
  Bytes bytes = doc.build();
  // Three layers of 12 bytes, then the 4-byte global mask length; cut after
  // the second layer's red code and first sample.
  bytes.resize(bytes.size() - 4 - 36 + 12 + 3);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, bytes));
  EXPECT_EQ(layerWords(loaded, 0), (Words{0xFF010203u, 0xFF010203u}));
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF040000u, 0xFF000000u}));
  EXPECT_EQ(loaded.layerPixelStatus(2), PixelStatus::NotReached);
}

}  // namespace
