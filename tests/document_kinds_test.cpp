// Every kind of document beyond 8-bit RGB layers: flattened documents, the
// large format, 16 bits per channel, grayscale, indexed and bitmap, each
// converted to 8-bit RGBA; and the kinds still refused, with their reasons.
#include <gtest/gtest.h>

#include "kind_documents.h"
#include "test_support.h"

namespace {

using Words = std::vector<PackedPixel>;

Words loadedWords(const Bytes& bytes, int index = 0) {
  PsdDocument loaded;
  EXPECT_TRUE(loadBytes(loaded, bytes)) << loaded.loadErrorText();
  return layerWords(loaded, index);
}

TEST(SixteenBits, SamplesRoundToNearestEighthBit) {
  // (v + 128) / 257: exact for v * 257, halves at the edges of each step.
  struct Case {
    uint16_t stored;
    uint8_t eight;
  };
  const Case cases[] = {{0, 0},       {128, 0},     {129, 1},     {257, 1},     {385, 1},
                        {386, 2},     {0x8080, 128}, {0x7FFF, 127}, {0x8000, 128}, {65406, 254},
                        {65407, 255}, {65535, 255}};
  std::vector<uint16_t> samples;
  for (const Case& c : cases) samples.push_back(c.stored);
  const int n = int(samples.size());
  TestDocument doc;
  doc.depth = 16;
  doc.layersInLr16 = true;
  doc.layers = {layerWith(n, 1, {rawChannel(0, bigEndian16(samples)),
                                 rawChannel(1, bigEndian16(std::vector<uint16_t>(size_t(n), 0))),
                                 rawChannel(2, bigEndian16(std::vector<uint16_t>(size_t(n), 65535)))})};
  const Words words = loadedWords(doc.build());
  ASSERT_EQ(words.size(), size_t(n));
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(words[size_t(i)], 0xFF0000FFu | uint32_t(cases[i].eight) << 16) << cases[i].stored;
}

TEST(SixteenBits, LayersFromLr16InEveryCompression) {
  // 3 x 2 layers; the last one with alpha. PackBits rows are byte rows of
  // 2 x width bytes; ZIP prediction works on whole 16-bit samples, its
  // differences wrapping modulo 65536.
  const std::vector<uint16_t> red = {0x0100, 0xFFFF, 0x0000, 0x1234, 0x1234, 0x8080};
  const std::vector<uint16_t> green = {0xFFFF, 0x0001, 0xFFFE, 0x0000, 0x7F7F, 0x0101};
  const std::vector<uint16_t> blue(6, 0x2020);
  const std::vector<uint16_t> alpha = {0, 0x00FF, 0xFFFF, 0x8000, 0x0000, 0xFF00};
  auto eight = [](uint16_t v) { return uint32_t((v + 128) / 257); };
  Words colour, withAlpha;
  for (size_t i = 0; i < 6; ++i) {
    const uint32_t rgb = eight(red[i]) << 16 | eight(green[i]) << 8 | eight(blue[i]);
    colour.push_back(0xFF000000u | rgb);
    withAlpha.push_back(eight(alpha[i]) << 24 | rgb);
  }
  const Bytes r = bigEndian16(red), g = bigEndian16(green), b = bigEndian16(blue);
  TestDocument doc;
  doc.depth = 16;
  doc.layersInLr16 = true;
  doc.sectionBlocks = taggedBlock("8BIM", "Patt", Bytes(5, 0xEE), 4, 4);
  doc.layers = {
      layerWith(3, 2, {rawChannel(0, r), rawChannel(1, g), rawChannel(2, b)}, "raw"),
      layerWith(3, 2, {packBitsChannelFromSamples(0, r, 6), packBitsChannelFromSamples(1, g, 6),
                       packBitsChannelFromSamples(2, b, 6)}, "packbits"),
      layerWith(3, 2, {zipChannel16(0, red, 3, false), zipChannel16(1, green, 3, true),
                       zipChannel16(2, blue, 3, true)}, "zip"),
      layerWith(3, 2, {zipChannel16(-1, alpha, 3, true), zipChannel16(0, red, 3, true),
                       zipChannel16(1, green, 3, true), zipChannel16(2, blue, 3, true)}, "alpha"),
  };
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  ASSERT_EQ(loaded.layerCount(), 4);
  EXPECT_STREQ(loaded.layerRecord(3)->name, "alpha");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layerWords(loaded, i), colour) << i;
  EXPECT_EQ(layerWords(loaded, 3), withAlpha);
}

TEST(SixteenBits, CutOffZipRowGoesOnWithItsLastValue) {
  // Rows of 4 samples; the stream is cut inside the second sample of row 1,
  // between the two bytes of a difference: its low byte counts as 0.
  const std::vector<uint16_t> samples = {10, 20, 30, 40, 0x1000, 0x1234, 0x2000, 0x3000};
  // A stored (uncompressed) deflate block, so the cut falls on a known byte.
  std::vector<uint16_t> differences = samples;
  for (size_t i = differences.size(); i-- > 0;)
    if (i % 4 != 0) differences[i] = uint16_t(samples[i] - samples[i - 1]);
  const Bytes stored = bigEndian16(differences);
  Bytes stream = {0x78, 0x01, 0x01, uint8_t(stored.size()), 0, uint8_t(~stored.size()), 0xFF};
  for (size_t i = 0; i < 11; ++i) stream.push_back(stored[i]);  // row 0 and 1.5 samples
  TestChannel cut;
  cut.id = 0;
  putU16(cut.bytes, 3);
  append(cut.bytes, stream);
  TestDocument doc;
  doc.depth = 16;
  doc.layers = {layerWith(4, 3, {cut, rawChannel(1, Bytes(24, 0)), rawChannel(2, Bytes(24, 0))})};
  const Words words = loadedWords(doc.build());
  ASSERT_EQ(words.size(), 12u);
  auto red = [&](size_t i) { return (words[i] >> 16) & 0xFF; };
  EXPECT_EQ(red(3), (40u + 128) / 257);
  EXPECT_EQ(red(4), (0x1000u + 128) / 257);
  // 0x1000 + 0x0200 (0x0234 with its low byte missing).
  const uint32_t last = (0x1200u + 128) / 257;
  EXPECT_EQ(red(5), last);
  EXPECT_EQ(red(6), last);
  EXPECT_EQ(red(7), last);
  for (size_t i = 8; i < 12; ++i) EXPECT_EQ(red(i), 0u) << i;
}

TEST(Zip, AWrongChecksumKeepsEveryByte) {
  // The checksum comes after the last byte: a stream that fails it gives
  // all its bytes, as one that passes, at 8, 16 and 32 bits.
  const Bytes eight = ramp(12, 3, 29);
  const std::vector<uint16_t> sixteen = {1, 500, 0xFFFF, 0x8000, 7, 9, 11, 0x1234, 0, 5, 6, 0xABCD};
  const std::vector<float> floats = {0.5f, 0.25f, 1.0f, 0.0f, 0.75f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f};
  for (int depth : {8, 16, 32}) {
    for (bool predicted : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (predicted ? " predicted" : ""));
      const TestChannel good = depth == 8    ? zipChannel(0, eight, 4, predicted)
                               : depth == 16 ? zipChannel16(0, sixteen, 4, predicted)
                                             : zipChannel32(0, floats, 4, predicted);
      TestChannel bad = good;
      bad.bytes.back() ^= 0x5A;  // the Adler-32 trailer's last byte
      TestDocument doc;
      doc.depth = uint16_t(depth);
      doc.colorMode = 1;
      doc.channels = 1;
      doc.layersInLr16 = depth > 8;
      doc.layerBlockKey = depth == 32 ? "Lr32" : "Lr16";
      doc.layers = {layerWith(4, 3, {good}, "good"), layerWith(4, 3, {bad}, "bad")};
      PsdDocument loaded;
      ASSERT_TRUE(loadBytes(loaded, doc.build())) << loaded.loadErrorText();
      const Words intact = layerWords(loaded, 0);
      ASSERT_EQ(intact.size(), 12u);
      EXPECT_NE(intact[1], intact[2]);
      EXPECT_EQ(layerWords(loaded, 1), intact);
    }
  }
}

TEST(LargeFormat, WideLengthsAndRowCounts) {
  // Version 2: 8-byte section, layer info and channel lengths, 4-byte PackBits
  // row counts, and section blocks whose keys have 8-byte lengths.
  const Bytes red = ramp(6, 1, 1);
  std::vector<Bytes> rows = {packBitsEncodeRow({1, 2, 3}), packBitsEncodeRow({4, 5, 6})};
  TestDocument doc;
  doc.version = 2;
  doc.layers = {layerWith(3, 2, {packBitsChannel(0, rows, 4), rawChannel(1, Bytes(6, 7)),
                                 rawChannel(2, Bytes(6, 9))}, "wide"),
                plainLayer(4, 5, 6, "next")};
  doc.sectionBlocks = taggedBlock("8B64", "FMsk", Bytes(12, 0), 8, 4);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  ASSERT_EQ(loaded.layerCount(), 2);
  EXPECT_STREQ(loaded.layerRecord(1)->name, "next");
  Words expected;
  for (uint8_t v : red) expected.push_back(0xFF000709u | uint32_t(v) << 16);
  EXPECT_EQ(layerWords(loaded, 0), expected);
  EXPECT_EQ(layerWords(loaded, 1), (Words{0xFF040506u, 0xFF040506u}));

  // A 16-bit one: its Lr16 block has an 8-byte length, after an LMsk block
  // with one too and a Patt block with a 4-byte one.
  TestDocument deep;
  deep.version = 2;
  deep.depth = 16;
  deep.layersInLr16 = true;
  deep.globalMask = Bytes(16, 0);
  deep.sectionBlocks = taggedBlock("8B64", "LMsk", Bytes(14, 1), 8, 4);
  append(deep.sectionBlocks, taggedBlock("8BIM", "Patt", Bytes(3, 0), 4, 4));
  deep.layers = {layerWith(1, 1, {rawChannel(0, bigEndian16({65535})), rawChannel(1, bigEndian16({0})),
                                  rawChannel(2, bigEndian16({0x8080}))})};
  Bytes bytes = deep.build();
  EXPECT_EQ(loadedWords(bytes), Words{0xFFFF0080u});

  // The merged image of a flat one has 4-byte row counts too.
  TestDocument flat;
  flat.version = 2;
  flat.noLayerInfo = true;
  flat.width = 2;
  flat.height = 1;
  putU16(flat.imageData, 1);
  for (int c = 0; c < 3; ++c) putU32(flat.imageData, 2);
  for (uint8_t c = 0; c < 3; ++c) append(flat.imageData, {0xFF, uint8_t(c + 1)});
  EXPECT_EQ(loadedWords(flat.build()), (Words{0xFF010203u, 0xFF010203u}));
}

TEST(LargeFormat, LayerWiderThanATgaIsReportedAndTheRestWritten) {
  TestDocument doc;
  doc.version = 2;
  doc.width = 70000;
  doc.height = 1;
  const size_t n = 70000;
  doc.layers = {layerWith(70000, 1, {rawChannel(0, Bytes(n, 1)), rawChannel(1, Bytes(n, 2)),
                                     rawChannel(2, Bytes(n, 3))}, "wide"),
                plainLayer(1, 2, 3, "small")};
  ScratchDir dir;
  writeFile(dir.file("in.psb"), doc.build());
  const RunResult run = runQuorvex({"in.psb"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "quorvextga v1.0\n"
                     "Layer 0: \"wide\", width:70000, height:1, x:0, y:0\n"
                     "Layer 1: \"small\", width:2, height:1, x:0, y:0\n");
  EXPECT_NE(run.err.find("at most 65535 a side"), std::string::npos) << run.err;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.psb", "small.tga"}));
}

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

Bytes imageResource(uint16_t id, const Bytes& data) {
  Bytes out = {'8', 'B', 'I', 'M'};
  putU16(out, id);
  append(out, {0, 0});  // empty name, padded to even
  putU32(out, uint32_t(data.size()));
  append(out, data);
  if (data.size() % 2) out.push_back(0);
  return out;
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

// The mutation test and the fuzzer's seeds start from these: each must be
// read as the kind it is built as, or they would damage the wrong thing.
TEST(KindDocuments, EachLoadsAsTheKindItIsBuiltAs) {
  for (const KindDocument& kind : kindDocuments()) {
    PsdDocument loaded;
    loadBytes(loaded, kind.document.build());
    EXPECT_EQ(kindMismatch(kind.document, loaded), "") << kind.name;
  }
}

TEST(RefusedKinds, EachWithItsReason) {
  struct Case {
    uint16_t version, depth, mode;
    const char* reason;  // a part of it
  };
  const Case cases[] = {
      {1, 32, 4, "32 bits per channel is not supported for CMYK documents"},
      {1, 32, 7, "32 bits per channel is not supported for multichannel documents"},
      {1, 16, 8, "16 bits per channel is not supported for duotone documents"},
      {1, 32, 9, "32 bits per channel is not supported for Lab documents"},
      {1, 8, 5,
       "colour mode 5 is not a known colour mode: quorvex reads RGB, grayscale, CMYK, Lab, "
       "multichannel, duotone, indexed and bitmap documents"},
      {1, 8, 11, "colour mode 11 is not a known colour mode"},
      {1, 24, 3, "24 bits per channel is not supported for RGB documents"},
      {1, 32, 2, "32 bits per channel is not supported for indexed colour documents"},
      {1, 1, 3, "1 bit per channel is not supported for RGB documents"},
      {1, 0, 3, "0 bits per channel is not supported for RGB documents"},
      {1, 16, 2, "16 bits per channel is not supported for indexed colour documents"},
      {1, 8, 0, "8 bits per channel is not supported for bitmap documents"},
      {0, 8, 3, "format version 0 is not supported"},
      {3, 8, 3, "format version 3 is not supported"},
  };
  for (const Case& c : cases) {
    TestDocument doc;
    doc.layers = {plainLayer(1, 2, 3)};
    doc.version = c.version;
    doc.depth = c.depth;
    doc.colorMode = c.mode;
    PsdDocument loaded;
    EXPECT_FALSE(loadBytes(loaded, doc.build())) << c.reason;
    EXPECT_EQ(loaded.loadStatus(), LoadStatus::Unsupported);
    EXPECT_EQ(loaded.layerCount(), 0);
    EXPECT_NE(loaded.loadErrorText().find(c.reason), std::string::npos) << loaded.loadErrorText();
    EXPECT_EQ(loaded.loadErrorText().find('\n'), std::string::npos);
  }
  // Only a whole header is judged: cut inside it, the missing fields are
  // the zeros the end of the file gives.
  TestDocument cmyk;
  cmyk.colorMode = 4;
  for (size_t size = 4; size < 26; ++size) {
    Bytes bytes = cmyk.build();
    bytes.resize(size);
    PsdDocument loaded;
    EXPECT_TRUE(loadBytes(loaded, bytes)) << size;
  }
}

}  // namespace
