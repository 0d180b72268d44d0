// What kind of document a header declares, as far as reading it goes: the
// field widths of its format version, how its samples are stored and what
// its channels mean.
#pragma once

#include <cstdint>

#include "psd/file_format.h"

// Bits of one stored sample.
enum class SampleBits : uint8_t { kOne = 1, kEight = 8, kSixteen = 16, kThirtyTwo = 32 };

enum class ColourModel : uint8_t {
  kRgb,      // red, green, blue
  kGray,     // one gray channel
  kIndexed,  // one channel of indices into a 256-colour palette
  kBitmap,   // one channel of bits, black or white
  kLab,      // L*, a*, b*, converted together
  kCmyk,     // cyan, magenta, yellow, black, stored inverted, converted together
  kMultichannel,  // N channels, each its own gray layer
  // RGB and gray converted from their embedded profile to sRGB, on request.
  kProfiledRgb,
  kProfiledGray,
};

// The channels that make one colour.
inline int colourChannelsOf(ColourModel model) {
  switch (model) {
    case ColourModel::kRgb:
    case ColourModel::kLab:
    case ColourModel::kProfiledRgb: return 3;
    case ColourModel::kCmyk: return 4;
    default: return 1;
  }
}

// Whether the colour comes from several planes converted together.
inline bool convertsPlanes(ColourModel model) {
  return model == ColourModel::kLab || model == ColourModel::kCmyk ||
         model == ColourModel::kProfiledRgb || model == ColourModel::kProfiledGray;
}

struct DocumentKind {
  FileFormat format;
  ColourModel model = ColourModel::kRgb;
  SampleBits bits = SampleBits::kEight;

  // These have no layers of their own: the merged image is what the
  // document shows, whatever layer records a writer added.
  bool alwaysMergedImage() const {
    return model == ColourModel::kIndexed || model == ColourModel::kBitmap ||
           model == ColourModel::kMultichannel;
  }
};
