// Channels read back to back and mapped by position: what the reader does
// when the records' channel lengths do not describe the data.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using Words = std::vector<PackedPixel>;

// Lengths of 0 in the records never add up to real channel data, so these
// documents are read back to back.
TestDocument positional(std::vector<TestLayer> layers) {
  TestDocument doc;
  for (TestLayer& layer : layers)
    for (TestChannel& c : layer.channels) c.lengthInRecord = 0;
  doc.layers = std::move(layers);
  return doc;
}

Words loadLayer(const TestDocument& doc, int index = 0) {
  PsdDocument loaded;
  EXPECT_TRUE(loadBytes(loaded, doc.build()));
  return layerWords(loaded, index);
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

}  // namespace
