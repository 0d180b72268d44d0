// Colour conversions that need ICC profiles, through LittleCMS 2. This is
// the one file that includes lcms2: it opens the profiles, builds the
// transform once per document and hands the pixel code a SegmentConverter;
// every handle is freed by RAII, and the pixel code never sees one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "psd/document_kind.h"
#include "psd/segment_converters.h"
#include "psd/read_options.h"

struct ColourConversion {
  std::shared_ptr<const SegmentConverter> converter;  // null: none possible
  AppliedProfile::Source source = AppliedProfile::Source::kNone;
  std::string description;  // the profile's own description
  // Set when an embedded profile could not be used and a fallback was.
  std::string warning;
  // Set when there is no converter: why.
  std::string error;
};

// CMYK of 8 or 16 bits, stored inverted, to 8-bit sRGB: relative
// colorimetric with black point compensation and no precalculated
// optimisation, from the embedded profile when it is a usable CMYK profile,
// else the file at `optionPath` (when not empty), else the one at
// `systemPath`. Converted colours are kept in a cache per thread.
ColourConversion cmykToSrgb(const std::vector<uint8_t>& embedded, const std::string& optionPath,
                            const std::string& systemPath, SampleBits bits);

// RGB or gray (`gray`) of 8 or 16 bits from the embedded profile to sRGB,
// with the same intent and flags. No converter, and no error, when the
// profile is sRGB itself (its description names sRGB and not linear light)
// or not of the document's colour space; an error when it cannot be read.
ColourConversion embeddedToSrgb(const std::vector<uint8_t>& embedded, bool gray, SampleBits bits);

// 32-bit RGB, linear light, to sRGB: a converter when the embedded profile
// is a matrix-shaper whose three curves are linear and whose primaries are
// not sRGB's, by the matrix from its colourants to sRGB's (what LittleCMS
// applies for these profiles, relative colorimetric). None, and no error,
// for no profile, linear sRGB, or any other profile: the samples are then
// linear sRGB. An error when the profile cannot be read.
ColourConversion linearRgbToSrgb(const std::vector<uint8_t>& embedded);
