// The pixel budget: the layers of one document, counted together, may make
// quorvex hold only so much, more for a larger file; a layer past it is not
// decoded and the command line says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

// The budget: 256 MiB + 2048 bytes per byte of the file, over all layers.
TEST(PixelBudget, HugeLayersOfATinyFileAreOverBudget) {
  TestDocument doc;
  for (int i = 0; i < 20; ++i)
    doc.layers.push_back(layerWith(30000, 30000, {emptyChannel(0)}, "huge" + std::to_string(i)));
  doc.layers.push_back(plainLayer(1, 2, 3, "small"));
  const Bytes bytes = doc.build();
  ASSERT_LT(bytes.size(), 2048u);
  PsdDocument loaded;
  ASSERT_TRUE(loadBytes(loaded, bytes));
  ASSERT_EQ(loaded.layerCount(), 21);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(loaded.layerPixelStatus(i), PixelStatus::OverBudget) << i;
  }
  EXPECT_EQ(layerWords(loaded, 20), (Words{0xFF010203u, 0xFF010203u}));
  const Export exported = exportAll(loaded);
  EXPECT_FALSE(exported.allWritten);
  ASSERT_EQ(exported.written.size(), 1u);
  EXPECT_EQ(exported.written[0].name, "small.tga");
}

TEST(PixelBudget, CountsEveryLayerOfOneLoad) {
  // 1000 bytes in all: two 10x10 layers fit, a third does not, a 5x5 one
  // still does; layers of no pixels cost nothing.
  TestDocument doc;
  for (int side : {10, 10, 10, 5, 0}) doc.layers.push_back(layerWith(side, side, {emptyChannel(0)}));
  PsdDocument loaded;
  ReadLimits limits;
  limits.pixelBudgetBase = 1000;
  limits.pixelBudgetPerInputByte = 0;
  loaded.setLimits(limits);
  const std::vector<PixelStatus> expected = {PixelStatus::Decoded, PixelStatus::Decoded,
                                             PixelStatus::OverBudget, PixelStatus::Decoded,
                                             PixelStatus::Decoded};
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  EXPECT_EQ(statuses(loaded), expected);
  EXPECT_FALSE(exportAll(loaded).allWritten);
  // A second load starts with the whole budget again.
  ASSERT_TRUE(loadBytes(loaded, doc.build()));
  EXPECT_EQ(statuses(loaded), expected);
}

TEST(PixelBudget, GrowsWithTheFile) {
  // 4 bytes per input byte: a layer of as many pixels as the file has bytes
  // fits exactly, one pixel more does not. Bounds do not change the size.
  const auto document = [](int32_t width) {
    TestDocument doc;
    doc.layers = {layerWith(width, 1, {emptyChannel(0)})};
    return doc.build();
  };
  const int32_t fileSize = int32_t(document(1).size());
  ReadLimits limits;
  limits.pixelBudgetBase = 0;
  limits.pixelBudgetPerInputByte = 4;
  for (int32_t width : {fileSize, fileSize + 1}) {
    PsdDocument loaded;
    loaded.setLimits(limits);
    const Bytes bytes = document(width);
    ASSERT_EQ(bytes.size(), size_t(fileSize));
    ASSERT_TRUE(loadBytes(loaded, bytes));
    EXPECT_EQ(loaded.layerPixelStatus(0),
              width == fileSize ? PixelStatus::Decoded : PixelStatus::OverBudget);
  }
}

TEST(PixelBudget, CommandLineReportsTheLayersOverIt) {
  TestDocument doc;
  for (int i = 0; i < 3; ++i)
    doc.layers.push_back(layerWith(30000, 30000, {emptyChannel(0)}, "huge" + std::to_string(i)));
  doc.layers.push_back(plainLayer(1, 2, 3, "small"));
  ScratchDir dir;
  writeFile(dir.file("in.psd"), doc.build());
  const RunResult run = runQuorvex({"in.psd"}, dir.path());
  EXPECT_EQ(run.status, 1);
  for (int i = 0; i < 3; ++i) {
    const std::string huge = "huge" + std::to_string(i);
    EXPECT_NE(run.out.find("Layer " + std::to_string(i) + ": FAILED (" + huge + ")\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.err.find("layer " + std::to_string(i) + " (\"" + huge +
                           "\") not written: its pixels would pass the memory limit"),
              std::string::npos) << run.err;
  }
  EXPECT_NE(run.out.find("Layer 3: \"small\", width:2, height:1"), std::string::npos) << run.out;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.psd", "small.tga"}));
}

}  // namespace
