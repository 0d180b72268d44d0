// Size arithmetic that reports overflow instead of wrapping.
#pragma once

#include <cstdint>

namespace checked {

inline bool add(uint64_t a, uint64_t b, uint64_t* out) {
  if (a > UINT64_MAX - b) return false;
  *out = a + b;
  return true;
}

// A position or end that cannot wrap round: past the top it stays there,
// which is past the end of any file.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return add(a, b, &sum) ? sum : UINT64_MAX;
}

inline bool mul(uint64_t a, uint64_t b, uint64_t* out) {
  if (a != 0 && b > UINT64_MAX / a) return false;
  *out = a * b;
  return true;
}

// Pixel count of a layer whose signed sides may be zero or negative.
// False when the product is negative; zero when either side is zero.
inline bool pixelCount(int32_t width, int32_t height, uint64_t* out) {
  if (width == 0 || height == 0) {
    *out = 0;
    return true;
  }
  if (width < 0 || height < 0) return false;
  *out = uint64_t(width) * uint64_t(height);  // < 2^62, cannot wrap
  return true;
}

}  // namespace checked
