#include "psd/pixel_assembly.h"

namespace {

// Samples are converted this many at a time on the stack.
constexpr uint64_t kConvertBlock = 4096;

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

void storeGray(PackedPixel* out, const uint8_t* samples, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) out[i] = (out[i] & 0xFF000000u) | uint32_t(samples[i]) * 0x010101u;
}

void storeIndexed(PackedPixel* out, const uint8_t* samples, uint64_t n, const Palette* palette) {
  for (uint64_t i = 0; i < n; ++i) out[i] = palette ? (*palette)[samples[i]] : kOpaqueBlack;
}

// Zeroes one colour component of the words [from, from + n), skipping what
// is already known to be zero.
void clearComponent(LayerTarget& target, int component, uint64_t from, uint64_t n) {
  uint64_t& zeroFrom = target.zeroFrom[component];
  if (from >= zeroFrom) return;
  const uint64_t end = from + n;
  const uint64_t dirtyEnd = end < zeroFrom ? end : zeroFrom;
  PackedPixel* out = target.pixels + from;
  switch (component) {
    case kRedSlot: clearColour<16>(out, dirtyEnd - from); break;
    case kGreenSlot: clearColour<8>(out, dirtyEnd - from); break;
    default: clearColour<0>(out, dirtyEnd - from); break;
  }
  if (end >= zeroFrom) zeroFrom = from;
}

void markColourWritten(LayerTarget& target, int component, uint64_t end) {
  if (end > target.zeroFrom[component]) target.zeroFrom[component] = end;
}

}  // namespace

uint64_t SampleSink::capacity() const {
  switch (bits_) {
    case SampleBits::kSixteen: {
      const uint64_t room = storable(UINT64_MAX);
      return room == 0 ? 0 : 2 * room - (hasHigh_ ? 1 : 0);
    }
    case SampleBits::kOne: {
      const uint64_t rowBytes = storedRowBytes(bits_, target_.width);
      const uint64_t rows = target_.width > 0 ? target_.pixelCount / uint64_t(target_.width) : 0;
      const uint64_t total = rowBytes * rows;
      return total > bitmapByte_ ? total - bitmapByte_ : 0;
    }
    case SampleBits::kEight: break;
  }
  return storable(UINT64_MAX);
}

void SampleSink::put(const uint8_t* stored, uint64_t n) {
  switch (bits_) {
    case SampleBits::kSixteen: putSixteen(stored, n); return;
    case SampleBits::kOne: putBits(stored, n); return;
    case SampleBits::kEight: break;
  }
  store(stored, n);
}

void SampleSink::putZeros(uint64_t n) {
  switch (bits_) {
    case SampleBits::kSixteen:
      if (n == 0) return;
      if (hasHigh_) {
        const uint8_t sample = sixteenToEight(uint32_t(high_) << 8);
        store(&sample, 1);
        hasHigh_ = false;
        --n;
      }
      storeZeros(n / 2);
      if (n & 1) {
        hasHigh_ = true;
        high_ = 0;
      }
      return;
    case SampleBits::kOne: {
      // Zero bits are white pixels, so they have to be stored; only those the
      // buffer can take cost anything.
      static const uint8_t kZeros[kConvertBlock] = {};
      uint64_t real = capacity();
      if (real > n) real = n;
      for (uint64_t done = 0; done < real;) {
        const uint64_t k = real - done < kConvertBlock ? real - done : kConvertBlock;
        putBits(kZeros, k);
        done += k;
      }
      bitmapByte_ += n - real;
      return;
    }
    case SampleBits::kEight: break;
  }
  storeZeros(n);
}

void SampleSink::store(const uint8_t* samples, uint64_t n) {
  const uint64_t stored = storable(n);
  if (stored && target_.pixels) {
    PackedPixel* out = target_.pixels + next_;
    const uint64_t end = next_ + stored;
    switch (slot_) {
      case kAlphaSlot: storeAlpha(out, samples, stored); break;
      case kRedSlot: storeColour<16>(out, samples, stored); break;
      case kGreenSlot: storeColour<8>(out, samples, stored); break;
      case kBlueSlot: storeColour<0>(out, samples, stored); break;
      case kGraySlot: storeGray(out, samples, stored); break;
      case kIndexSlot: storeIndexed(out, samples, stored, target_.palette); break;
      default: break;
    }
    if (slot_ >= kRedSlot && slot_ <= kBlueSlot) {
      markColourWritten(target_, slot_, end);
    } else if (slot_ == kGraySlot || slot_ == kIndexSlot) {
      for (int c = kRedSlot; c <= kBlueSlot; ++c) markColourWritten(target_, c, end);
    }
  }
  next_ += n;
}

void SampleSink::storeZeros(uint64_t n) {
  const uint64_t stored = storable(n);
  if (stored && target_.pixels) {
    if (slot_ >= kRedSlot && slot_ <= kBlueSlot) {
      clearComponent(target_, slot_, next_, stored);
    } else if (slot_ == kGraySlot) {
      for (int c = kRedSlot; c <= kBlueSlot; ++c) clearComponent(target_, c, next_, stored);
    } else if (slot_ == kIndexSlot) {
      // Index 0 is a colour like any other.
      static const uint8_t kZeros[kConvertBlock] = {};
      for (uint64_t done = 0; done < stored;) {
        const uint64_t k = stored - done < kConvertBlock ? stored - done : kConvertBlock;
        store(kZeros, k);
        done += k;
      }
      next_ += n - stored;
      return;
    }
  }
  next_ += n;
}

void SampleSink::putSixteen(const uint8_t* stored, uint64_t n) {
  if (n == 0) return;
  if (hasHigh_) {
    const uint8_t sample = sixteenToEight((uint32_t(high_) << 8) | stored[0]);
    store(&sample, 1);
    hasHigh_ = false;
    ++stored;
    --n;
  }
  const uint64_t pairs = n / 2;
  const uint64_t real = storable(pairs);
  uint8_t samples[kConvertBlock];
  for (uint64_t done = 0; done < real;) {
    const uint64_t k = real - done < kConvertBlock ? real - done : kConvertBlock;
    const uint8_t* pair = stored + 2 * done;
    for (uint64_t i = 0; i < k; ++i)
      samples[i] = sixteenToEight((uint32_t(pair[2 * i]) << 8) | pair[2 * i + 1]);
    store(samples, k);
    done += k;
  }
  next_ += pairs - real;  // past the buffer: dropped
  if (n & 1) {
    hasHigh_ = true;
    high_ = stored[n - 1];
  }
}

void SampleSink::putBits(const uint8_t* stored, uint64_t n) {
  const uint64_t rowBytes = storedRowBytes(SampleBits::kOne, target_.width);
  if (slot_ != kBitmapSlot || !target_.pixels || rowBytes == 0) {
    bitmapByte_ += n;
    return;
  }
  const uint64_t width = uint64_t(target_.width);
  uint64_t row = bitmapByte_ / rowBytes;
  uint64_t column = bitmapByte_ % rowBytes;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t x = column * 8;
    const uint64_t at = row * width + x;
    if (at >= target_.pixelCount) break;  // every later byte lies further on
    PackedPixel* out = target_.pixels + at;
    const uint64_t bits = width - x < 8 ? width - x : 8;
    // Most significant bit first; 1 is black, 0 white.
    for (uint64_t b = 0; b < bits; ++b)
      out[b] = (stored[i] & (0x80u >> b)) ? kOpaqueBlack : kOpaqueWhite;
    if (++column == rowBytes) {
      column = 0;
      ++row;
    }
  }
  bitmapByte_ += n;
}
