// The kinds of document not read, each refused with its reason in one line.
#include <gtest/gtest.h>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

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
