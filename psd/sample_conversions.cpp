#include "psd/sample_conversions.h"

#include <cmath>
#include <cstring>
#include <vector>

double srgbCurve(double v) { return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

float floatOf(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

namespace {

// The reference conversion of one float: what the lookup must give.
int referenceEight(uint32_t bits, bool curve) {
  const double v = double(floatOf(bits));
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 1) return 255;
  return int(std::floor((curve ? srgbCurve(v) : v) * 255 + 0.5));
}

// For each 8-bit result k, the least float bits in 0..1 that give k or more.
// Non-negative floats order like their bits and the conversion only rises,
// so a search over the bits finds them exactly. Looked up by the bits'
// top part: each bucket of 2^15 neighbouring floats holds at most one step
// (checked when built; a bucket that held more would search instead), so a
// sample costs one load from each of two small tables and one comparison.
// The step is kept as its place in the bucket, 16 bits: the tables (96 KiB)
// stay in the processor's nearer caches.
struct FloatThresholds {
  static constexpr int kBucketShift = 15;
  static constexpr uint32_t kOne = 0x3F800000u;
  static constexpr size_t kBuckets = (kOne >> kBucketShift) + 1;
  static constexpr uint32_t kInBucket = (1u << kBucketShift) - 1;

  explicit FloatThresholds(bool curve) : base(kBuckets), step(kBuckets) {
    for (int k = 1; k <= 255; ++k) {
      uint32_t low = 0, high = kOne;  // referenceEight(high) >= k always
      while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (referenceEight(mid, curve) >= k) {
          high = mid;
        } else {
          low = mid + 1;
        }
      }
      least[k - 1] = low;
    }
    for (size_t b = 0; b < kBuckets; ++b) {
      const uint32_t first = uint32_t(b) << kBucketShift;
      const uint32_t last = first + kInBucket;
      base[b] = search(first);
      const uint8_t top = search(last < kOne ? last : kOne);
      // No step: the base; one: the base below it, one more from it on.
      step[b] = top == base[b]       ? kNoStep
                : top == base[b] + 1 ? uint16_t(least[base[b]] & kInBucket)
                                     : kSearch;
    }
  }

  uint8_t lookup(uint32_t bits) const {
    // Negative values, NaN of either sign and -0 are 0; past 1.0, 255.
    if (bits >= 0x7F800001u) return 0;
    if (bits >= kOne) return 255;
    const size_t b = bits >> kBucketShift;
    const uint32_t at = step[b];
    if (at == kSearch) return search(bits);
    return uint8_t(base[b] + ((bits & kInBucket) >= at ? 1 : 0));
  }

  // How many steps lie at or below `bits`.
  uint8_t search(uint32_t bits) const {
    int count = 0;
    for (int s = 128; s > 0; s >>= 1)
      if (count + s <= 255 && least[count + s - 1] <= bits) count += s;
    return uint8_t(count);
  }

  // Past every place in a bucket, and the mark of a bucket to search.
  static constexpr uint16_t kNoStep = 0xFFFF;
  static constexpr uint16_t kSearch = 0xFFFE;
  static_assert(kInBucket < kSearch, "a place in a bucket is never a mark");
  uint32_t least[255];
  std::vector<uint8_t> base;
  std::vector<uint16_t> step;
};

const FloatThresholds& colourThresholds() {
  static const FloatThresholds thresholds(true);
  return thresholds;
}

const FloatThresholds& alphaThresholds() {
  static const FloatThresholds thresholds(false);
  return thresholds;
}

}  // namespace

uint8_t linearColourToEight(uint32_t floatBits) { return colourThresholds().lookup(floatBits); }

uint8_t linearAlphaToEight(uint32_t floatBits) { return alphaThresholds().lookup(floatBits); }

void linearFloatsToEight(const uint8_t* stored, size_t samples, bool alpha, uint8_t* out,
                         uint64_t* clipped) {
  const FloatThresholds& table = alpha ? alphaThresholds() : colourThresholds();
  uint64_t above = 0;
  for (size_t i = 0; i < samples; ++i) {
    const uint8_t* b = stored + 4 * i;
    const uint32_t bits = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    out[i] = table.lookup(bits);
    above += clippedAboveOne(bits) ? 1 : 0;
  }
  if (!alpha) *clipped += above;
}


namespace {

// The reference conversion of one double in 0..1.
int referenceDoubleEight(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return int(std::floor(srgbCurve(v) * 255 + 0.5));
}

double doubleOf(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// For each 8-bit result k, the least double in 0..1 that gives k or more,
// found as for floats: non-negative doubles order like their bits.
struct DoubleThresholds {
  DoubleThresholds() {
    const uint64_t one = 0x3FF0000000000000ull;
    for (int k = 1; k <= 255; ++k) {
      uint64_t low = 0, high = one;
      while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (referenceDoubleEight(doubleOf(mid)) >= k) {
          high = mid;
        } else {
          low = mid + 1;
        }
      }
      least[k - 1] = doubleOf(low);
    }
  }
  double least[255];
};

}  // namespace

uint8_t linearDoubleToEight(double linear) {
  static const DoubleThresholds thresholds;
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 255;
  // The float nearest starts the count; the thresholds settle it.
  const float near = float(linear);
  uint32_t bits;
  std::memcpy(&bits, &near, sizeof bits);
  int k = linearColourToEight(bits);
  while (k > 0 && linear < thresholds.least[k - 1]) --k;
  while (k < 255 && linear >= thresholds.least[k]) ++k;
  return uint8_t(k);
}
