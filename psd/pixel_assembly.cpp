#include "psd/pixel_assembly.h"

namespace {

// One pass per block with the component chosen once, not per sample.
template <int kShift>
void storeColour(PackedPixel* out, const uint8_t* samples, uint64_t n) {
  constexpr uint32_t keep = ~(0xFFu << kShift);
  for (uint64_t i = 0; i < n; ++i) out[i] = (out[i] & keep) | (uint32_t(samples[i]) << kShift);
}

template <int kShift>
void clearColour(PackedPixel* out, uint64_t n) {
  constexpr uint32_t keep = ~(0xFFu << kShift);
  for (uint64_t i = 0; i < n; ++i) out[i] &= keep;
}

// Written as a select rather than a branch so that it vectorizes.
void storeAlpha(PackedPixel* out, const uint8_t* samples, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t s = samples[i];
    const uint32_t word = out[i];
    out[i] = s != 0 ? (word & 0x00FFFFFFu) | (s << 24) : word;
  }
}

}  // namespace

void SampleSink::put(const uint8_t* samples, uint64_t n) {
  uint64_t stored = storable(n);
  if (stored && target_.pixels) {
    PackedPixel* out = target_.pixels + next_;
    switch (slot_) {
      case kAlphaSlot: storeAlpha(out, samples, stored); break;
      case kRedSlot: storeColour<16>(out, samples, stored); break;
      case kGreenSlot: storeColour<8>(out, samples, stored); break;
      case kBlueSlot: storeColour<0>(out, samples, stored); break;
      default: break;
    }
    if (slot_ >= kRedSlot && slot_ <= kBlueSlot) {
      uint64_t& zeroFrom = target_.zeroFrom[slot_];
      if (next_ + stored > zeroFrom) zeroFrom = next_ + stored;
    }
  }
  next_ += n;
}

void SampleSink::putZeros(uint64_t n) {
  uint64_t stored = storable(n);
  if (stored && target_.pixels && slot_ >= kRedSlot && slot_ <= kBlueSlot) {
    uint64_t& zeroFrom = target_.zeroFrom[slot_];
    if (next_ < zeroFrom) {
      uint64_t end = next_ + stored;
      uint64_t dirtyEnd = end < zeroFrom ? end : zeroFrom;
      PackedPixel* out = target_.pixels + next_;
      uint64_t count = dirtyEnd - next_;
      switch (slot_) {
        case kRedSlot: clearColour<16>(out, count); break;
        case kGreenSlot: clearColour<8>(out, count); break;
        default: clearColour<0>(out, count); break;
      }
      if (end >= zeroFrom) zeroFrom = next_;
    }
  }
  next_ += n;
}
