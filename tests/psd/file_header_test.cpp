// The file header: the signature, the format versions, the pairs of colour
// mode and depth that exist, and a file that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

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

  ASSERT_TRUE(loadBytes(doc, good));
  EXPECT_FALSE(loadBytes(doc, Bytes{'8', 'B', 'P'}));  // fewer than 4 bytes, after a load
  EXPECT_EQ(doc.layerCount(), 0);
  EXPECT_FALSE(loadBytes(doc, Bytes{}));
}

TEST(DocumentHeader, ReadsFormatVersionsOneAndTwo) {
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
  const auto exists = [&](uint16_t mode, uint16_t depth) {
    return std::find(std::begin(existing), std::end(existing), std::make_pair(mode, depth)) !=
           std::end(existing);
  };
  const uint16_t modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFFFF};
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
  EXPECT_EQ(loadedPairs, 2 * int(std::size(existing)));
}

TEST(DocumentHeader, MissingFileReportsWhy) {
  PsdDocument doc;
  EXPECT_FALSE(doc.load("/nonexistent/quorvex/file.psd"));
  EXPECT_EQ(doc.loadStatus(), LoadStatus::CannotOpen);
  EXPECT_EQ(doc.loadErrorText(), std::strerror(ENOENT));
}

}  // namespace
