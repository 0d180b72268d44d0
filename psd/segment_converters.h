// Converters that turn a segment of gathered planes into red, green and
// blue: Lab and linear RGB of other primaries in closed form here; those
// that need an ICC profile in colour_profiles.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "psd/document_kind.h"

// Planes 0 to 3 of a converted mode: L, a, b or C, M, Y, K.
constexpr int kPlaneCount = 4;

// Turns a segment of gathered planes into red, green and blue. Each plane
// holds n samples as stored (8 or 16 bits, in host order); planes no channel
// fed are 0, as missing bytes are. A converter for 32-bit documents takes
// planes of float bits instead, through convertFloats. May run on several
// threads at once.
class SegmentConverter {
 public:
  virtual ~SegmentConverter() = default;
  virtual void convert(const uint16_t* const planes[kPlaneCount], size_t n, uint8_t* red,
                       uint8_t* green, uint8_t* blue) const;
  virtual void convertFloats(const uint32_t* const planes[3], size_t n, uint8_t* red,
                             uint8_t* green, uint8_t* blue) const;
};

// Lab (D50) to sRGB in closed form: L* = 100 v / 255 and a*, b* = v - 128
// at 8 bits; L* = 100 v / 65535 and a*, b* = (v - 32768) / 256 at 16 bits;
// then XYZ, Bradford-adapted linear sRGB, clipped, the sRGB curve, rounded.
std::shared_ptr<const SegmentConverter> labConverter(SampleBits bits);

// Linear RGB of other primaries to sRGB, for 32-bit documents: each pixel's
// floats (NaN 0, clamped to 0..1) times `toLinearSrgb`, clipped to 0..1,
// through the sRGB curve and rounded half up, all in double precision.
std::shared_ptr<const SegmentConverter> linearPrimariesConverter(const double (&toLinearSrgb)[3][3]);
