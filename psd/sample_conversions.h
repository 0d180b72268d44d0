// One stored sample to 8 bits: 16-bit integers, 32-bit linear floats (the
// sRGB curve for colour, none for alpha), and linear values in double
// precision, each exactly as its formula gives it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psd/document_kind.h"

// Stored bytes of one row of `width` samples; a bitmap row is padded to a
// whole byte.
inline uint64_t storedRowBytes(SampleBits bits, int32_t width) {
  if (width <= 0) return 0;
  switch (bits) {
    case SampleBits::kOne: return (uint64_t(width) + 7) / 8;
    case SampleBits::kSixteen: return 2 * uint64_t(width);
    case SampleBits::kThirtyTwo: return 4 * uint64_t(width);
    case SampleBits::kEight: break;
  }
  return uint64_t(width);
}

// round(v / 257) in integers: the rounding the common converters use, so
// 0 stays 0, 65535 becomes 255 and every 8-bit value v * 257 comes back.
inline uint8_t sixteenToEight(uint32_t v) { return uint8_t((v + 128) / 257); }

// A 32-bit sample, the bits of a big-endian IEEE-754 float in linear light,
// as 8 bits: NaN is 0, the value is clamped to 0..1, colour goes through the
// sRGB curve (IEC 61966-2-1) and alpha does not, then round half up. Exactly
// what that formula gives in double precision, looked up by the float's bits.
uint8_t linearColourToEight(uint32_t floatBits);
uint8_t linearAlphaToEight(uint32_t floatBits);
// The same over `samples` stored big-endian floats, as colour or as alpha;
// colour samples above 1.0 are added to *clipped.
void linearFloatsToEight(const uint8_t* stored, size_t samples, bool alpha, uint8_t* out,
                         uint64_t* clipped);
// True for a colour sample an 8-bit file cannot hold: above 1.0, infinity
// included, NaN not.
inline bool clippedAboveOne(uint32_t floatBits) {
  return floatBits > 0x3F800000u && floatBits <= 0x7F800000u;
}

// The sRGB curve of a linear value, clipped to 0..1 (NaN 0), as 8 bits:
// exactly what the formula gives in double precision.
uint8_t linearDoubleToEight(double linear);

// The sRGB curve (IEC 61966-2-1) of a linear value in 0..1.
double srgbCurve(double v);
// The float whose bits these are.
float floatOf(uint32_t bits);
