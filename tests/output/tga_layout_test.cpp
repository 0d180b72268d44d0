// The TGA layout of every layer file: uncompressed 32 bits, the bottom row
// first, never run-length encoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "output/byte_sink.h"
#include "output/tga_layout.h"

namespace {

TEST(TgaEncoding, UncompressedBottomRowFirst) {
  // 2x2, rows top to bottom: (1,2,3,4) (5,6,7,8) / (9,10,11,12) (13,14,15,16)
  const uint8_t rgba[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  MemorySink sink;
  ASSERT_TRUE(encodeTga(2, 2, rgba, sink));
  const std::vector<uint8_t> expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 8,
                                         11, 10, 9, 12, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8};
  EXPECT_EQ(sink.bytes, expected);
}

TEST(TgaEncoding, UniformImageIsNotRunLengthEncoded) {
  std::vector<uint8_t> rgba(4 * 300 * 2, 0x7F);
  MemorySink sink;
  ASSERT_TRUE(encodeTga(300, 2, rgba.data(), sink));
  EXPECT_EQ(sink.bytes.size(), 18u + 4 * 600);
  EXPECT_EQ(sink.bytes[2], 2);
}

}  // namespace
