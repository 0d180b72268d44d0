// Colour set-up, once per document before any pixel: which conversion
// turns its samples into 8-bit sRGB, from which profile.
#include "psd/colour_modes.h"
#include "psd/colour_profiles.h"
#include "psd/pixel_assembly.h"
#include "psd/psd_document.h"
#include "psd/quirks.h"

// Lab needs no profile (quirk::kLabIgnoresItsProfile). CMYK does:
// without one it cannot be converted, and the document is refused.
bool PsdDocument::prepareConversion() {
  converter_.reset();
  if (kind_.model == ColourModel::kLab && quirk::kLabIgnoresItsProfile) {
    converter_ = labConverter(kind_.bits);
    return true;
  }
  // 32-bit floats are linear light in the profile's primaries: other
  // primaries than sRGB's are converted, whether asked or not.
  if (kind_.model == ColourModel::kRgb && kind_.bits == SampleBits::kThirtyTwo) {
    ColourConversion linear = linearRgbToSrgb(iccProfile_);
    if (!linear.error.empty()) warnings_.push_back(linear.error);
    if (linear.converter) {
      converter_ = std::move(linear.converter);
      kind_.model = ColourModel::kProfiledRgb;
      profile_.source = linear.source;
      profile_.description = linear.description;
    }
    return true;
  }
  const bool rgbOrGray = kind_.model == ColourModel::kRgb || kind_.model == ColourModel::kGray;
  if (colourOptions_.convertToSrgb && rgbOrGray && kind_.bits != SampleBits::kThirtyTwo &&
      colorMode != kDuotoneMode) {
    ColourConversion fromProfile =
        embeddedToSrgb(iccProfile_, kind_.model == ColourModel::kGray, kind_.bits);
    if (!fromProfile.error.empty()) warnings_.push_back(fromProfile.error);
    if (fromProfile.converter) {
      converter_ = std::move(fromProfile.converter);
      kind_.model = kind_.model == ColourModel::kGray ? ColourModel::kProfiledGray
                                                   : ColourModel::kProfiledRgb;
      profile_.source = fromProfile.source;
      profile_.description = fromProfile.description;
    }
    return true;
  }
  if (kind_.model != ColourModel::kCmyk) return true;
  ColourConversion cmyk = cmykToSrgb(iccProfile_, colourOptions_.cmykProfilePath,
                                     colourOptions_.systemCmykProfilePath, kind_.bits);
  if (!cmyk.warning.empty()) warnings_.push_back(cmyk.warning);
  if (!cmyk.converter) {
    status_ = LoadStatus::Unsupported;
    unsupportedReason_ = cmyk.error;
    return false;
  }
  converter_ = std::move(cmyk.converter);
  profile_.source = cmyk.source;
  profile_.description = cmyk.description;
  return true;
}
