#include "output/tga_layout.h"

#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

void configureWriterOnce() {
  static const bool configured = [] {
    stbi_write_tga_with_rle = 0;
    stbi_flip_vertically_on_write(0);
    return true;
  }();
  (void)configured;
}

// stb's bytes past its header: the rows it is given, bottom first.
struct BandContext {
  ByteSink* sink;
  uint64_t skip;
  bool failed;
};

void appendPastHeader(void* context, void* data, int size) {
  BandContext* target = static_cast<BandContext*>(context);
  if (target->failed || size <= 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint64_t n = uint64_t(size);
  if (target->skip > 0) {
    const uint64_t skipped = target->skip < n ? target->skip : n;
    target->skip -= skipped;
    bytes += skipped;
    n -= skipped;
  }
  if (n > 0 && !target->sink->append(bytes, size_t(n))) target->failed = true;
}

}  // namespace

void tgaHeader(int width, int height, uint8_t header[kTgaHeaderBytes]) {
  std::memset(header, 0, kTgaHeaderBytes);
  header[2] = 2;  // uncompressed true colour
  header[12] = uint8_t(width);
  header[13] = uint8_t(width >> 8);
  header[14] = uint8_t(height);
  header[15] = uint8_t(height >> 8);
  header[16] = 32;
  header[17] = 8;  // bits of alpha
}

int tgaBandRows(int width) {
  const uint64_t rowBytes = 4 * uint64_t(width > 0 ? width : 1);
  const uint64_t rows = kTgaBandBytes / rowBytes;
  return int(rows < 1 ? 1 : rows > kTgaMaxBandRows ? kTgaMaxBandRows : rows);
}

uint64_t tgaFileBytes(int width, int height) {
  return 18 + 4 * uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
}

bool encodeTgaRows(int width, int rows, const uint8_t* rgba, ByteSink& sink) {
  configureWriterOnce();
  BandContext context{&sink, kTgaHeaderBytes, false};
  const int written = stbi_write_tga_to_func(appendPastHeader, &context, width, rows, 4, rgba);
  return written != 0 && !context.failed;
}

bool encodeTga(int width, int height, const uint8_t* rgba, ByteSink& sink) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return false;
  uint8_t header[kTgaHeaderBytes];
  tgaHeader(width, height, header);
  if (!sink.append(header, sizeof header)) return false;
  // The writer indexes an image with int arithmetic: it is given bands of
  // rows, the bottom one first, as the file holds them.
  const int band = tgaBandRows(width);
  for (int end = height; end > 0; end -= band) {
    const int rows = end < band ? end : band;
    if (!encodeTgaRows(width, rows, rgba + 4 * uint64_t(width) * uint64_t(end - rows), sink))
      return false;
  }
  return true;
}
