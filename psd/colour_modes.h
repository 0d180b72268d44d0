// The colour modes of the header, in one table: the number, the word the
// manifest gives it, the name reasons give it, what its channels mean and
// the depths it exists in.
#pragma once

#include <cstdint>

#include "psd/document_kind.h"

enum ColourModeNumber : uint16_t {
  kBitmapMode = 0,
  kGrayscaleMode = 1,
  kIndexedMode = 2,
  kRgbMode = 3,
  kCmykMode = 4,
  kMultichannelMode = 7,
  kDuotoneMode = 8,
  kLabMode = 9,
};

struct ColourMode {
  uint16_t number;
  const char* key;   // as the manifest names it: "rgb", "indexed", ...
  const char* name;  // as a sentence names it: "RGB", "indexed colour", ...
  ColourModel model;
  // The depths documents of this mode exist in, listed in full: an unused
  // slot must not let a depth of 0 pass for a mode of one depth.
  uint16_t depths[3];
  bool hasDepth(uint16_t depth) const {
    for (uint16_t d : depths)
      if (d != 0 && d == depth) return true;
    return false;
  }
};

// The mode of that number, or null for a number that is no colour mode.
const ColourMode* colourMode(uint16_t number);
