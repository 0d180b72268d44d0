// Documents made to break the reader: absurd counts, sizes and lengths, cut
// at any point. Each must load to a defined result and export without
// reading or writing out of bounds (the ASan build runs these too).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "naming/layer_names.h"
#include "psd/psd_document.h"
#include "test_support.h"

namespace {

// Byte offsets in a document built with no colour data, no resources and
// records of three channels each.
constexpr size_t kColourLengthAt = 26;
constexpr size_t kResourcesLengthAt = 30;
constexpr size_t kLayerSectionLengthAt = 34;
constexpr size_t kLayerInfoLengthAt = 38;
constexpr size_t kLayerCountAt = 42;
constexpr size_t kFirstRecordAt = 44;
constexpr size_t kChannelCountInRecord = 16;
constexpr size_t kFirstChannelLengthInRecord = 20;
constexpr size_t kExtraLengthInRecord = 48;  // after bounds, 3 channels and the blend fields
constexpr size_t kMaskLengthInRecord = 52;

void setU32(Bytes& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

TEST(HostileCounts, Layers32768OfTinyRecords) {
  // The most an s16 count gives (stored as -32768), every record complete.
  TestDocument doc;
  doc.layers.resize(32768);
  for (size_t i = 0; i < doc.layers.size(); ++i)
    doc.layers[i] = layerWith(1, 1, {rawChannel(0, {uint8_t(i)})}, "");
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  ASSERT_EQ(loaded.layerCount(), 32768);
  for (int i = 0; i < 32768; ++i) {
    ASSERT_EQ(layerWords(loaded, i), Words{0xFF000000u | uint32_t(uint8_t(i)) << 16}) << i;
  }
  NamingOptions numbered;
  numbered.layernum = true;
  const Export exported = exportAll(loaded, numbered);
  EXPECT_TRUE(exported.allWritten);
  ASSERT_EQ(exported.written.size(), 32768u);
  EXPECT_EQ(exported.written.back().name, "32767-.tga");
}

TEST(HostileCounts, Channels65535) {
  // All 65535 channels present: three that feed the layer, the rest code-only
  // channels of an ID that feeds nothing. The next layer must be unaffected.
  std::vector<TestChannel> channels = {rawChannel(0, {1}), rawChannel(1, {2}), rawChannel(2, {3})};
  channels.resize(65535, codeOnlyChannel(9, 0));
  TestDocument doc;
  doc.layers = {layerWith(1, 1, channels, "many"), plainLayer(7, 8, 9, "next")};
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  ASSERT_EQ(loaded.layerCount(), 2);
  EXPECT_EQ(loaded.layerRecord(0)->channelInfo.size(), 65535u);
  EXPECT_EQ(layerWords(loaded, 0), Words{0xFF010203u});
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF070809u, 0xFF070809u}));
  EXPECT_EQ(exportAll(loaded).written.size(), 2u);

  // 65535 declared, the file ending right after the count: the channels read
  // as zeros and nothing is reached.
  TestDocument cut;
  cut.layers = {layerWith(1, 1, {})};
  cut.layers[0].declaredChannelCount = 65535;
  Bytes bytes = cut.build();
  bytes.resize(kFirstRecordAt + kChannelCountInRecord + 2);
  ASSERT_TRUE(loadBytes(loaded, bytes));
  ASSERT_EQ(loaded.layerCount(), 1);
  EXPECT_EQ(loaded.layerRecord(0)->channelCount, 65535);
  EXPECT_EQ(loaded.layerRecord(0)->channelInfo.size(), 65535u);
  EXPECT_EQ(loaded.layerPixelStatus(0), PixelStatus::NotReached);
}

TEST(HostileBounds, ExtremesOf32Bits) {
  enum Outcome { kWritten, kNotWritten, kRunFails };
  struct Case {
    int32_t top, left, bottom, right;
    PixelStatus status;
    Outcome outcome;
  };
  const Case cases[] = {
      {0, 0, INT32_MAX, INT32_MAX, PixelStatus::InvalidSize, kNotWritten},  // 2^64 bytes
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, PixelStatus::InvalidSize, kNotWritten},  // -1
      {0, 0, -3, -5, PixelStatus::InvalidSize, kNotWritten},  // the product is positive
      {0, 0, 7, INT32_MIN, PixelStatus::InvalidSize, kNotWritten},
      {0, 0, 0, -5, PixelStatus::Decoded, kNotWritten},  // no pixels
      {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, PixelStatus::Decoded, kWritten},  // wraps to 1
      {INT32_MIN, -1, INT32_MIN + 1, 0, PixelStatus::Decoded, kWritten},
      {0, 0, 1, 65536, PixelStatus::Decoded, kRunFails},  // too wide for a TGA
      {0, 0, 30000, 30000, PixelStatus::OverBudget, kRunFails},
      {0, 0, 0x40000000, 4, PixelStatus::OverBudget, kRunFails},
      {-46341, -46341, 0, 0, PixelStatus::OverBudget, kRunFails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << " " << c.left << " " << c.bottom << " "
                                    << c.right);
    TestDocument doc;
    TestLayer layer = layerAt(c.top, c.left, c.bottom, c.right, "edge");
    layer.channels = {codeOnlyChannel(0, 0), emptyChannel(1)};
    doc.layers = {layer, plainLayer(1, 2, 3)};
    PsdDocument loaded;
    ASSERT_TRUE(loadBytes(loaded, doc.build()));
    ASSERT_EQ(loaded.layerCount(), 2);
    EXPECT_EQ(loaded.layerPixelStatus(0), c.status);
    EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF010203u, 0xFF010203u}));
    NamingOptions metadata;
    metadata.metatofn = true;
    const Export exported = exportAll(loaded, metadata);
    ASSERT_FALSE(exported.written.empty());
    EXPECT_EQ(exported.written.size(), c.outcome == kWritten ? 2u : 1u);
    if (c.outcome == kWritten) {
      EXPECT_EQ(exported.written[0].name, "0-x" + std::to_string(c.left) + "_y" +
                                              std::to_string(c.top) + "_edge.tga");
    }
    if (c.outcome != kNotWritten) {
      EXPECT_EQ(exported.allWritten, c.outcome == kWritten);
    }
  }
}

TEST(HostilePackBits, PacketsOverrunningTheBufferAreDropped) {
  const auto packed = [](const std::vector<Bytes>& rows) { return packBitsChannel(0, rows).bytes; };
  struct Case {
    const char* what;
    Bytes channel;  // the red channel of a 2x2 layer, code included
    Words expected;
    bool endsWithTheChannel;  // so that reading by position gives the same
  };
  const Case cases[] = {
      // Each row gives 256 samples: the first fills the layer, the second
      // lands past it.
      {"runs of 128", packed({{0x81, 7, 0x81, 7}, {0x81, 9, 0x81, 9}}), Words(4, 0xFF070000u), true},
      {"row longer than the layer", packed({{0x01, 1, 2, 0x81, 3}, {0x00, 4}}),
       {0xFF010000u, 0xFF020000u, 0xFF030000u, 0xFF030000u}, true},
      {"row count past the packets", {0, 1, 0xFF, 0xFF, 0, 0, 0x81, 7}, Words(4, 0xFF070000u), false},
      {"literal past the channel", packed({{0x7F, 1, 2}, {}}),
       {0xFF010000u, 0xFF020000u, 0xFF000000u, 0xFF000000u}, false},
      {"run without its value", packed({{0x00, 6}, {0xFF}}),
       {0xFF060000u, 0xFF000000u, 0xFF000000u, 0xFF000000u}, false},
      {"no-ops only", packed({{0x80, 0x80}, {0x80}}), Words(4, 0xFF000000u), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool byPosition : {false, true}) {
      TestChannel red;
      red.id = 0;
      red.bytes = c.channel;
      TestDocument doc;
      doc.layers = {layerWith(2, 2, {red}), plainLayer(1, 2, 3)};
      if (byPosition) {
        for (TestLayer& layer : doc.layers)
          for (TestChannel& channel : layer.channels) channel.lengthInRecord = 0;
      }
      PsdDocument loaded;
      ASSERT_TRUE(loadBytes(loaded, doc.build()));
      ASSERT_EQ(loaded.layerCount(), 2);
      // By position, packets that run on read the next layer's bytes.
      if (!byPosition || c.endsWithTheChannel) {
        EXPECT_EQ(layerWords(loaded, 0), c.expected);
        EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF010203u, 0xFF010203u}));
      }
      exportAll(loaded);
    }
  }
}

TEST(HostilePackBits, RowCountsCutOff) {
  // A 1x4 layer whose red channel holds only one and a half row counts.
  TestChannel red = packBitsChannel(0, {{0x00, 5}, {0x00, 6}, {0x00, 7}, {0x00, 8}});
  Bytes cutCounts = {red.bytes[0], red.bytes[1], red.bytes[2], red.bytes[3], red.bytes[4]};
  TestChannel shortRed;
  shortRed.id = 0;
  shortRed.bytes = cutCounts;
  TestDocument doc;
  doc.layers = {layerWith(1, 4, {shortRed, rawChannel(1, {1, 2, 3, 4})}), plainLayer(1, 2, 3)};
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  EXPECT_EQ(layerWords(loaded, 0),
            (Words{0xFF000100u, 0xFF000200u, 0xFF000300u, 0xFF000400u}));
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF010203u, 0xFF010203u}));

  // The same counts cut by the end of the file, in the last layer.
  TestDocument last;
  last.layers = {plainLayer(1, 2, 3), layerWith(1, 4, {red})};
  last.layerInfoPadding = 0;
  Bytes bytes = last.build();
  bytes.resize(bytes.size() - 4 - red.bytes.size() + cutCounts.size());
  ASSERT_TRUE(loadBytes(loaded, bytes));
  EXPECT_EQ(layerWords(loaded, 0), (Words{0xFF010203u, 0xFF010203u}));
  EXPECT_EQ(layerWords(loaded, 1), Words(4, 0xFF000000u));
  exportAll(loaded);
}

TEST(HostileLengths, PastTheEndOrBackwards) {
  TestDocument doc;
  doc.layers = {plainLayer(1, 2, 3, "a"), plainLayer(4, 5, 6, "b")};
  const Bytes good = doc.build();
  const Words first = {0xFF010203u, 0xFF010203u}, second = {0xFF040506u, 0xFF040506u};
  const size_t secondRecordAt = kFirstRecordAt + kExtraLengthInRecord + 4 + 12;
  ASSERT_EQ(good[secondRecordAt + 15], 2);  // the second record's right

  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int layers;
    bool pixelsKept;  // both layers as in the good document
  };
  const Case cases[] = {
      // The skip stops at the end: no layer section, one canvas, not reached.
      {"colour data past the end", kColourLengthAt, 0xFFFFFFFF, 1, false},
      {"resources past the end", kResourcesLengthAt, 0xFFFFFFFF, 1, false},
      {"layer section past the end", kLayerSectionLengthAt, 0xFFFFFFFF, 2, true},
      // The channel lengths no longer fit the layer information: read back
      // to back by position, which for plain RGB layers gives the same.
      {"layer info past the end", kLayerInfoLengthAt, 0xFFFFFFFF, 2, true},
      // Nothing past the layer info is read as part of it: the records hold
      // only zeros, so two empty layers.
      {"layer info ending before the records", kLayerInfoLengthAt, 2, 2, false},
      {"channel past the end", kFirstRecordAt + kFirstChannelLengthInRecord, 0xFFFFFFFF, 2, true},
      {"channel of 1 byte", kFirstRecordAt + kFirstChannelLengthInRecord, 1, 2, true},
      // The mask block is skipped past the end, but the extra data length
      // puts the next record back in place.
      {"mask past the end", kFirstRecordAt + kMaskLengthInRecord, 0xFFFFFFFF, 2, true},
      // The next record starts past the end: every later value is 0.
      {"extra data past the end", kFirstRecordAt + kExtraLengthInRecord, 0xFFFFFFFF, 2, false},
      // Back onto the mask block: the next record is read from this one's
      // tail.
      {"extra data of 0", kFirstRecordAt + kExtraLengthInRecord, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    setU32(bytes, c.at, c.value);
    PsdDocument loaded;
    ASSERT_TRUE(loadBytes(loaded, bytes));
    ASSERT_EQ(loaded.layerCount(), c.layers);
    if (c.pixelsKept) {
      EXPECT_EQ(layerWords(loaded, 0), first);
      EXPECT_EQ(layerWords(loaded, 1), second);
    } else if (c.value == 0xFFFFFFFF) {
      for (PixelStatus status : statuses(loaded)) EXPECT_EQ(status, PixelStatus::NotReached);
    }
    exportAll(loaded);
  }
}

TEST(HostileNames, Length255) {
  struct Case {
    std::string name;
    std::string written;
  };
  const Case cases[] = {
      {std::string(255, 'x'), std::string(32, 'x') + ".tga"},
      {std::string(255, '\xFF'), std::string(32, '_') + ".tga"},
      {std::string(254, '/') + ".", std::string(32, '_') + ".tga"},
  };
  for (const Case& c : cases) {
    TestDocument doc;
    doc.layers = {plainLayer(1, 2, 3, c.name), plainLayer(4, 5, 6, "next")};
    PsdDocument loaded;
    ASSERT_TRUE(loadBytes(loaded, doc.build()));
    EXPECT_EQ(std::string(loaded.layerRecord(0)->name), c.name.substr(0, 33));
    EXPECT_STREQ(loaded.layerRecord(1)->name, "next");
    const Export exported = exportAll(loaded);
    ASSERT_EQ(exported.written.size(), 2u);
    EXPECT_EQ(exported.written[0].name, c.written);
  }

  // A length byte of 255 with the file ending inside the name.
  TestDocument doc;
  doc.layers = {plainLayer(1, 2, 3, std::string(255, 'n'))};
  Bytes bytes = doc.build();
  const size_t nameAt = kFirstRecordAt + kMaskLengthInRecord + 8 + 1;
  bytes.resize(nameAt + 10);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, bytes));
  ASSERT_EQ(loaded.layerCount(), 1);
  EXPECT_EQ(std::string(loaded.layerRecord(0)->name), std::string(10, 'n'));
  EXPECT_EQ(loaded.layerPixelStatus(0), PixelStatus::NotReached);
}

TEST(HostileTruncation, FileEndingAtEveryByte) {
  // Raw with alpha and a user mask, PackBits, ZIP: channels placed by the
  // records, so each layer before the cut keeps its pixels.
  TestLayer masked = layerWith(2, 2, {rawChannel(-1, {0x10, 0x20, 0x30, 0x40}),
                                      rawChannel(0, {1, 2, 3, 4}), rawChannel(1, {5, 6, 7, 8}),
                                      rawChannel(2, {9, 10, 11, 12}), rawChannel(-2, {1, 1})},
                               "masked");
  masked.maskData = Bytes(20, 0);
  TestDocument doc;
  doc.layers = {masked,
                layerWith(3, 1, {packBitsChannel(0, {{0xFE, 0x44}}), packBitsChannel(2, {{0x02, 1, 2, 3}})},
                          "packed"),
                layerWith(3, 2, {zipChannel(1, {1, 2, 3, 4, 5, 6}, 3, true)}, "zip")};
  doc.layerInfoPadding = 0;
  const Bytes full = doc.build();

  PsdDocument reference;
  ASSERT_TRUE(loadBytes(reference, full));
  ASSERT_EQ(reference.layerCount(), 3);
  // The channel data ends before the 4-byte global mask length.
  std::vector<size_t> starts, ends;
  size_t total = 0;
  for (const TestLayer& layer : doc.layers)
    for (const TestChannel& c : layer.channels) total += c.bytes.size();
  size_t at = full.size() - 4 - total;
  for (const TestLayer& layer : doc.layers) {
    starts.push_back(at);
    for (const TestChannel& c : layer.channels) at += c.bytes.size();
    ends.push_back(at);
  }

  for (size_t size = 0; size <= full.size(); ++size) {
    SCOPED_TRACE(size);
    const Bytes bytes(full.begin(), full.begin() + long(size));
    PsdDocument loaded;
    const bool ok = loadBytes(loaded, bytes);
    ASSERT_EQ(ok, size >= 4);
    if (!ok) {
      EXPECT_EQ(loaded.loadStatus(), LoadStatus::NotPsd);
      EXPECT_EQ(loaded.layerCount(), 0);
      continue;
    }
    if (size >= kLayerCountAt + 2) {
      ASSERT_EQ(loaded.layerCount(), 3);
    }
    for (int i = 0; i < loaded.layerCount(); ++i) {
      if (size <= starts[size_t(i)]) {
        EXPECT_EQ(loaded.layerPixelStatus(i), PixelStatus::NotReached) << i;
      } else if (size >= ends[size_t(i)]) {
        EXPECT_EQ(layerWords(loaded, i), layerWords(reference, i)) << i;
      } else {
        EXPECT_EQ(loaded.layerPixelStatus(i), PixelStatus::Decoded) << i;
      }
    }
    exportAll(loaded);
  }
}

TEST(HostileWork, ManyEmptyChannelsOverAHugeLayerFinish) {
  // 8000 x 8000 is within the budget of any file. After one channel that
  // fills the red of the first rows, 65534 channels of no or only a code,
  // each asking for 64 million zeros.
  std::vector<TestChannel> channels = {emptyChannel(-1)};
  std::vector<Bytes> rows(40, Bytes{});
  for (Bytes& row : rows)
    for (int i = 0; i < 62; ++i) append(row, {0x81, 0x77});
  channels.push_back(packBitsChannel(0, rows));
  for (int i = 0; channels.size() < 65535; ++i)
    channels.push_back(i % 2 ? codeOnlyChannel(int16_t(i % 3), 0) : emptyChannel(int16_t(i % 3)));
  TestDocument doc;
  doc.layers = {layerWith(8000, 8000, channels, "huge"), plainLayer(1, 2, 3)};
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  ASSERT_EQ(loaded.layerPixelStatus(0), PixelStatus::Decoded);
  int w = 0, h = 0, x = 0, y = 0;
  const PackedPixel* pixels = loaded.layerPixels(0, w, h, x, y);
  ASSERT_NE(pixels, nullptr);
  for (size_t i : {size_t(0), size_t(316000), size_t(8000) * 8000 - 1}) {
    EXPECT_EQ(pixels[i], 0u) << i;
  }
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF010203u, 0xFF010203u}));
}

TEST(HostileWork, ManyCutOffZipRowsOverAWideLayerFinish) {
  // Each channel is a ZIP stream with prediction that ends after one sample:
  // the row goes on with that value, 8 million samples for a dozen bytes.
  std::vector<TestChannel> channels;
  for (int i = 0; i < 3000; ++i) channels.push_back(zipChannel(int16_t(i % 4 - 1), {5}, 1, true));
  TestDocument doc;
  doc.layers = {layerWith(8000000, 1, channels, "wide"), plainLayer(1, 2, 3)};
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  ASSERT_EQ(loaded.layerPixelStatus(0), PixelStatus::Decoded);
  int w = 0, h = 0, x = 0, y = 0;
  const PackedPixel* pixels = loaded.layerPixels(0, w, h, x, y);
  ASSERT_NE(pixels, nullptr);
  for (size_t i : {size_t(0), size_t(1), size_t(7999999)}) {
    EXPECT_EQ(pixels[i], 0x05050505u) << i;
  }
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF010203u, 0xFF010203u}));
}

}  // namespace
