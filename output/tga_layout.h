// The TGA layout of every layer file: an uncompressed 32-bit image (an
// 18-byte header, then the rows bottom first, each pixel blue, green, red,
// alpha; no footer), encoded by stb_image_write set up once for exactly that
// layout. This is the one file that includes stb.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/byte_sink.h"

// Encodes width x height pixels of red, green, blue, alpha bytes, top row
// first. False when the writer refused or the sink failed.
bool encodeTga(int width, int height, const uint8_t* rgba, ByteSink& sink);

// The same in pieces, for a file written a band of rows at a time: the
// header, then each band's bytes, which lie in the file at tgaBandOffset().
constexpr uint64_t kTgaHeaderBytes = 18;
void tgaHeader(int width, int height, uint8_t header[kTgaHeaderBytes]);
bool encodeTgaRows(int width, int rows, const uint8_t* rgba, ByteSink& sink);
inline uint64_t tgaBandOffset(int width, int height, int firstRow, int rows) {
  return kTgaHeaderBytes + 4 * uint64_t(width) * uint64_t(height - firstRow - rows);
}
// The bytes of a whole file of that size.
uint64_t tgaFileBytes(int width, int height);
// Rows of a band: a few MiB of pixels, at most 256 rows, at least one.
constexpr uint64_t kTgaBandBytes = uint64_t{2} << 20;
constexpr int kTgaMaxBandRows = 256;
int tgaBandRows(int width);
