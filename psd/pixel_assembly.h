// Putting decoded channel samples into a layer's 0xAARRGGBB words.
#pragma once

#include <cstdint>

#include "psd/psd_document.h"

// The component a channel feeds. Anything else feeds nothing.
enum Slot : int { kAlphaSlot = -1, kRedSlot = 0, kGreenSlot = 1, kBlueSlot = 2, kNoSlot = 3 };

// One sample into one word. An alpha sample of 0 leaves the word as it is:
// alpha is only ever raised from the layer's starting value.
inline void storeSample(PackedPixel& pixel, int slot, uint8_t sample) {
  switch (slot) {
    case kAlphaSlot:
      if (sample != 0) pixel = (pixel & 0x00FFFFFFu) | (uint32_t(sample) << 24);
      break;
    case kRedSlot: pixel = (pixel & 0xFF00FFFFu) | (uint32_t(sample) << 16); break;
    case kGreenSlot: pixel = (pixel & 0xFFFF00FFu) | (uint32_t(sample) << 8); break;
    case kBlueSlot: pixel = (pixel & 0xFFFFFF00u) | uint32_t(sample); break;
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
  uint64_t zeroFrom[3] = {0, 0, 0};  // colour starts at 0 in every layer
};

// The running sample index of one channel into its layer.
class SampleSink {
 public:
  SampleSink(LayerTarget& target, int slot) : target_(target), slot_(slot) {}

  uint64_t next() const { return next_; }
  // Samples the buffer can still take.
  uint64_t capacity() const { return storable(UINT64_MAX); }

  // Stores samples at the running index; those past the buffer are dropped.
  void put(const uint8_t* samples, uint64_t n);
  // Stores n samples of 0.
  void putZeros(uint64_t n);

 private:
  uint64_t storable(uint64_t n) const {
    uint64_t room = target_.pixelCount > next_ ? target_.pixelCount - next_ : 0;
    return n < room ? n : room;
  }

  LayerTarget& target_;
  int slot_;
  uint64_t next_ = 0;
};
