// The pixels that come out of the reader and go through every later step:
// packed pixels and the memory that holds them, planes of 8-bit values
// over a rectangle of the document, areas of the document, and the runs of
// alpha a caller may change on the way in. Nothing here knows the format;
// shape/ and the pipeline use these types without the reader's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// One pixel as 0xAARRGGBB.
using PackedPixel = uint32_t;

// How decoded pixels lie in memory.
enum class PixelOrder : uint8_t {
  kPackedArgb,  // one PackedPixel word per pixel, 0xAARRGGBB
  kRgbaBytes,   // the bytes red, green, blue, alpha, as image writers take them
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using PixelBuffer = std::unique_ptr<PackedPixel[], FreeDeleter>;

// Memory filled once, row after row, faults in a page at a time: asking
// for 2 MiB pages where the kernel allows them cuts that several times
// over. Only a hint, for memory of a few MiB or more.
void adviseLargePages(void* memory, uint64_t bytes);

// Memory for one layer's pixels that a caller uses again layer after layer,
// writing each layer before the next is decoded: decoding into it reuses
// what it holds when that is large enough.
class PixelStore {
 public:
  PackedPixel* data() const { return words_.get(); }
  // Room for `words` pixels (one at least), each set to `start`. False when
  // the memory cannot be had.
  bool prepare(uint64_t words, PackedPixel start);
  // The same room, its contents left as they are: for a caller that writes
  // every pixel.
  bool reserve(uint64_t words);
  PixelBuffer release() {
    capacity_ = 0;
    return std::move(words_);
  }

 private:
  PixelBuffer words_;
  uint64_t capacity_ = 0;
};

// Sees the alpha of a layer's pixels as they are put together, a run at a
// time and in order, before they are stored, and may change it: how a
// caller changes alpha on the way in, without a pass of its own over the
// stored pixels.
class AlphaRuns {
 public:
  virtual ~AlphaRuns() = default;
  // The alpha of n pixels, from pixel `first` of the layer (row-major) on.
  virtual void alphaRun(uint64_t first, uint8_t* alpha, size_t n) = 0;
};

// 8-bit values over a rectangle of document pixels; outside it every value
// is `outside`.
struct MaskPlane {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t outside = 0;
  std::unique_ptr<uint8_t[], FreeDeleter> values;  // width x height, row-major
  uint64_t capacity = 0;  // bytes `values` holds

  // Room for `count` values, reusing what is held when it is enough, its
  // contents left as they are. False when the memory cannot be had.
  bool reserve(uint64_t count) {
    if (count <= capacity && values) return true;
    values.reset();
    capacity = 0;
    if (count > SIZE_MAX) return false;
    values.reset(static_cast<uint8_t*>(std::malloc(size_t(count ? count : 1))));
    if (!values) return false;
    capacity = count;
    return true;
  }

  uint8_t at(int64_t x, int64_t y) const {
    if (x < left || y < top || x >= int64_t(left) + width || y >= int64_t(top) + height)
      return outside;
    return values[size_t(y - top) * size_t(width) + size_t(x - left)];
  }
};

// Part of the document, in its pixels.
struct DocumentArea {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
};
