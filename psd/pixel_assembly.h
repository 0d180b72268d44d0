// Putting decoded channel samples into a layer's 0xAARRGGBB words, with every
// conversion on the way to 8-bit RGBA: 16-bit samples to 8 bits, gray to
// red = green = blue, palette indices to colours, bitmap bits to black and
// white. Decoders hand over a channel's bytes as stored; the sink turns them
// into samples and the samples into pixels.
#pragma once

#include <cstdint>

#include "psd/document_kind.h"
#include "psd/psd_document.h"

// Stored bytes of one row of `width` samples; a bitmap row is padded to a
// whole byte.
inline uint64_t storedRowBytes(SampleBits bits, int32_t width) {
  if (width <= 0) return 0;
  switch (bits) {
    case SampleBits::kOne: return (uint64_t(width) + 7) / 8;
    case SampleBits::kSixteen: return 2 * uint64_t(width);
    case SampleBits::kEight: break;
  }
  return uint64_t(width);
}

// round(v / 257) in integers: the rounding the common converters use, so
// 0 stays 0, 65535 becomes 255 and every 8-bit value v * 257 comes back.
inline uint8_t sixteenToEight(uint32_t v) { return uint8_t((v + 128) / 257); }

// What a channel feeds. Gray feeds red, green and blue alike; an index feeds
// the whole word from the palette; a bitmap bit makes the word black or white.
enum Slot : int {
  kAlphaSlot = -1,
  kRedSlot = 0,
  kGreenSlot = 1,
  kBlueSlot = 2,
  kGraySlot = 3,
  kIndexSlot = 4,
  kBitmapSlot = 5,
  kNoSlot = 6,
};
constexpr int kSlotCount = kNoSlot + 1;  // alpha to bitmap, as slot + 1

constexpr PackedPixel kOpaqueBlack = 0xFF000000u;
constexpr PackedPixel kOpaqueWhite = 0xFFFFFFFFu;
constexpr PackedPixel kTransparent = 0x00000000u;

// An indexed document's colours: 256 words, index 0 first.
using Palette = PackedPixel[256];

// One sample into one word. An alpha sample of 0 leaves the word as it is:
// alpha is only ever raised from the layer's starting value.
inline void storeSample(PackedPixel& pixel, int slot, uint8_t sample, const Palette* palette) {
  switch (slot) {
    case kAlphaSlot:
      if (sample != 0) pixel = (pixel & 0x00FFFFFFu) | (uint32_t(sample) << 24);
      break;
    case kRedSlot: pixel = (pixel & 0xFF00FFFFu) | (uint32_t(sample) << 16); break;
    case kGreenSlot: pixel = (pixel & 0xFFFF00FFu) | (uint32_t(sample) << 8); break;
    case kBlueSlot: pixel = (pixel & 0xFFFFFF00u) | uint32_t(sample); break;
    case kGraySlot: pixel = (pixel & 0xFF000000u) | uint32_t(sample) * 0x010101u; break;
    case kIndexSlot: pixel = palette ? (*palette)[sample] : kOpaqueBlack; break;
    default: break;
  }
}

// A layer's buffer as decoders see it. It remembers, per colour component,
// from which pixel on that component is known to be zero, so that filling
// the missing tail of a channel with zeros costs nothing when it already is.
// Without that, a small hostile file of many empty channels could make the
// reader zero-fill a huge buffer over and over.
struct LayerTarget {
  PackedPixel* pixels = nullptr;  // none: every sample is dropped
  uint64_t pixelCount = 0;
  int32_t width = 0;              // for bitmap rows
  const Palette* palette = nullptr;
  uint64_t zeroFrom[3] = {0, 0, 0};  // colour starts at 0 in every layer
};

// The running sample index of one channel into its layer.
class SampleSink {
 public:
  SampleSink(LayerTarget& target, int slot, SampleBits bits = SampleBits::kEight)
      : target_(target), slot_(slot), bits_(bits) {}

  // Stored bytes the buffer can still take; past them, bytes are dropped.
  uint64_t capacity() const;

  // Takes a channel's stored bytes in order: 8-bit samples, big-endian
  // 16-bit samples (a pair may be split between calls), or bitmap rows.
  void put(const uint8_t* stored, uint64_t n);
  // Takes n stored bytes of 0.
  void putZeros(uint64_t n);

 private:
  uint64_t storable(uint64_t n) const {
    uint64_t room = target_.pixelCount > next_ ? target_.pixelCount - next_ : 0;
    return n < room ? n : room;
  }
  // 8-bit samples at the running index.
  void store(const uint8_t* samples, uint64_t n);
  void storeZeros(uint64_t n);
  void putSixteen(const uint8_t* stored, uint64_t n);
  void putBits(const uint8_t* stored, uint64_t n);

  LayerTarget& target_;
  int slot_;
  SampleBits bits_;
  uint64_t next_ = 0;       // the next sample's pixel index
  bool hasHigh_ = false;    // 16 bits: the high byte of a split pair
  uint8_t high_ = 0;
  uint64_t bitmapByte_ = 0;  // bitmap: stored bytes taken so far
};
