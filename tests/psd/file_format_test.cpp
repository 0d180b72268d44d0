// The large document format: wider section, channel and tagged block
// lengths and PackBits row counts; a layer wider than a TGA file is
// reported and the rest written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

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

}  // namespace
