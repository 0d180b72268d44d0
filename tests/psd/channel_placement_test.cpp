// Where a layer's channels lie and what they feed. Placed by the records'
// lengths and fed by their IDs, as real editors write them: masks, alpha
// last, ZIP. Read back to back and mapped by position when those lengths do
// not describe the data.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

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

// Lengths of 0 in the records never add up to real channel data, so these
// documents are read back to back.
TestDocument positional(std::vector<TestLayer> layers) {
  TestDocument doc;
  for (TestLayer& layer : layers)
    for (TestChannel& c : layer.channels) c.lengthInRecord = 0;
  doc.layers = std::move(layers);
  return doc;
}

TEST(PositionalChannels, MappingByChannelCount) {
  struct Case {
    std::vector<Bytes> channels;
    Words expected;
  };
  const Case cases[] = {
      {{{10, 20}, {30, 40}, {50, 60}}, {0xFF0A1E32u, 0xFF14283Cu}},
      {{{128, 0}, {1, 1}, {2, 2}, {3, 3}}, {0x80010203u, 0x00010203u}},
      {{{0x12, 0x12}}, {0xFF120000u, 0xFF120000u}},
      {{{0x12, 0x12}, {0x34, 0x34}}, {0xFF123400u, 0xFF123400u}},
      {{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, {0xFF010203u, 0xFF010203u}},
  };
  for (const Case& c : cases) {
    std::vector<TestChannel> channels;
    for (const Bytes& samples : c.channels) channels.push_back(rawChannel(0, samples));
    SCOPED_TRACE(c.channels.size());
    EXPECT_EQ(loadLayer(positional({layerWith(2, 1, channels)})), c.expected);
  }
}

TEST(PositionalChannels, EveryChannelOfTheFirstLayerHasItsOwnCode) {
  // A raw first layer followed by a PackBits one: both decode.
  TestLayer first = layerWith(2, 1, {rawChannel(0, {1, 2}), rawChannel(1, {3, 4}),
                                     rawChannel(2, {5, 6})});
  TestLayer second = layerWith(2, 1, {packBitsChannel(0, {{0xFF, 9}}),
                                      packBitsChannel(1, {{0x01, 7, 8}}),
                                      rawChannel(2, {5, 6})});
  TestDocument doc = positional({first, second});
  EXPECT_EQ(loadLayer(doc, 0), (Words{0xFF010305u, 0xFF020406u}));
  EXPECT_EQ(loadLayer(doc, 1), (Words{0xFF090705u, 0xFF090806u}));
}

TEST(PositionalChannels, PackBitsPackets) {
  struct Case {
    const char* what;
    int width;
    std::vector<Bytes> rows;
    Bytes expected;  // the red samples
  };
  const Case cases[] = {
      {"repeat", 4, {{0xFD, 7}}, {7, 7, 7, 7}},
      {"literal", 4, {{0x03, 1, 2, 3, 4}}, {1, 2, 3, 4}},
      {"0x80 is a no-op", 2, {{0x80, 0x01, 5, 6}}, {5, 6}},
      {"index runs on across rows", 3, {{0x00, 1}, {0x03, 2, 3, 4, 5}, {0xFF, 6}},
       {1, 2, 3, 4, 5, 6, 6, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int height = int(c.rows.size());
    TestDocument doc = positional({layerWith(c.width, height, {packBitsChannel(0, c.rows)})});
    Words words = loadLayer(doc);
    ASSERT_EQ(words.size(), size_t(c.width * height));
    for (size_t i = 0; i < words.size(); ++i)
      EXPECT_EQ((words[i] >> 16) & 0xFF, i < c.expected.size() ? c.expected[i] : 0u) << i;
  }
}

TEST(PositionalChannels, PacketRunningPastItsRowCountIsReadWhole) {
  // Row 0 declares 1 byte but its packet 0xFE needs a value byte and gives
  // three samples; row 1 starts after that value byte.
  TestChannel red = packBitsChannel(0, {{0xFE, 4}, {0x01, 8, 9}});
  // Fix the first count to 1 (the builder wrote the true size, 2).
  red.bytes[3] = 1;
  TestDocument doc = positional({layerWith(5, 2, {red, rawChannel(1, filled(10, 1))})});
  Words words = loadLayer(doc);
  ASSERT_EQ(words.size(), 10u);
  const uint32_t reds[10] = {4, 4, 4, 8, 9, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ((words[size_t(i)] >> 16) & 0xFF, reds[i]) << i;
    EXPECT_EQ((words[size_t(i)] >> 8) & 0xFF, 1u) << "green follows in place " << i;
  }
}

TEST(PositionalChannels, SamplesPastTheBufferAreDropped) {
  // 0x81 repeats 128 times into a 2x1 layer; the next channel still lines up.
  TestDocument doc = positional(
      {layerWith(2, 1, {packBitsChannel(0, {{0x81, 5, 0x81, 6}}), rawChannel(1, {7, 8})})});
  EXPECT_EQ(loadLayer(doc), (Words{0xFF050700u, 0xFF050800u}));
}

TEST(PositionalChannels, CodesOtherThanRawAndPackBitsReadOnlyTheirCode) {
  for (uint16_t code : {2, 3, 7, 0xFFFF}) {
    TestDocument doc = positional(
        {layerWith(1, 1, {codeOnlyChannel(0, code), rawChannel(1, {0x22}), rawChannel(2, {0x33})})});
    SCOPED_TRACE(code);
    EXPECT_EQ(loadLayer(doc), (Words{0xFF002233u}));
  }
}

TEST(PositionalChannels, ZeroSizeLayersHaveABufferAndReadTheirCodes) {
  // Height 2, width 0: the PackBits channel still has two row counts.
  TestLayer empty = layerWith(0, 2, {packBitsChannel(0, {{}, {}}), codeOnlyChannel(1, 0)});
  TestLayer after = layerWith(1, 1, {rawChannel(0, {1}), rawChannel(1, {2}), rawChannel(2, {3})});
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, positional({empty, after}).build()));
  int w, h, x, y;
  EXPECT_NE(loaded.layerPixels(0, w, h, x, y), nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF010203u}));
}

TEST(PositionalChannels, NegativeSizeLayerHasNoBufferButIsReadPast) {
  TestLayer negative = layerAt(0, 5, 1, 3, "neg");  // width -2
  negative.channels = {rawChannel(0, {}), packBitsChannel(1, {{0x00, 1}})};
  TestLayer after = layerWith(1, 1, {rawChannel(0, {1}), rawChannel(1, {2}), rawChannel(2, {3})});
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, positional({negative, after}).build()));
  int w, h, x, y;
  EXPECT_EQ(loaded.layerPixels(0, w, h, x, y), nullptr);
  EXPECT_EQ(w, -2);
  EXPECT_EQ(loaded.layerPixelStatus(0), PixelStatus::InvalidSize);
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF010203u}));
}

TEST(PositionalChannels, FileCutInsideTheThirdOfFiveLayers) {
  std::vector<TestLayer> layers;
  for (int i = 0; i < 5; ++i)
    layers.push_back(layerWith(2, 1, {rawChannel(0, {1, 2}), rawChannel(1, {3, 4}),
                                      rawChannel(2, {5, 6})}));
  TestDocument doc = positional(layers);
  doc.layerInfoPadding = 0;
  Bytes bytes = doc.build();
  // Channel data is 12 bytes a layer, followed by the 4-byte global mask
  // length; cut inside layer 2's green channel.
  const size_t channelData = bytes.size() - 4 - 5 * 12;
  bytes.resize(channelData + 2 * 12 + 4 + 3);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, bytes));
  ASSERT_EQ(loaded.layerCount(), 5);
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF010305u, 0xFF020406u}));
  // Layer 2 keeps what it got: red whole, green's first sample, the rest 0.
  EXPECT_EQ(layerWords(loaded, 2), (Words{0xFF010300u, 0xFF020000u}));
  EXPECT_EQ(loaded.layerPixelStatus(3), PixelStatus::NotReached);
  EXPECT_EQ(loaded.layerPixelStatus(4), PixelStatus::NotReached);
}

TEST(PositionalChannels, CutOffRowCountsAndPacketsCountAsZero) {
  // A PackBits channel whose second row count has only its first byte left.
  TestDocument doc = positional({layerWith(2, 2, {packBitsChannel(0, {{0xFF, 9}, {0xFF, 9}})})});
  doc.layerInfoPadding = 0;
  Bytes bytes = doc.build();
  const size_t channelStart = bytes.size() - 4 - 10;
  bytes.resize(channelStart + 2 + 2 + 1);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, bytes));
  // Row 0 has count 2 but its bytes are gone: one literal of a 0 byte.
  EXPECT_EQ(layerWords(loaded, 0), (Words{0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u}));
}

TEST(PositionalChannels, FourChannelLayerStartsTransparent) {
  TestDocument doc = positional({layerWith(2, 1, {rawChannel(-1, {0, 255}), rawChannel(0, {1, 1}),
                                                  rawChannel(1, {2, 2}), rawChannel(2, {3, 3})})});
  EXPECT_EQ(loadLayer(doc), (Words{0x00010203u, 0xFF010203u}));
}

}  // namespace
