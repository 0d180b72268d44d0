// What a caller may set about a read: the limits on what one document may
// make the reader hold, and how colours that need a profile are converted;
// and which profile a read applied.
#pragma once

#include <cstdint>
#include <string>

// Limits on what one document may make the reader hold.
struct ReadLimits {
  // Total layer buffers allowed: base + perInputByte x document size.
  uint64_t pixelBudgetBase = uint64_t{256} << 20;
  uint64_t pixelBudgetPerInputByte = 2048;
  // An input that is not a regular file (a pipe, a device) is read whole
  // into memory, and refused past this many bytes.
  uint64_t streamInputBytes = uint64_t{4} << 30;
  // A layer whose channels take at most this many bytes of a file is read
  // with one read; a larger one through windows of each channel.
  uint64_t layerReadAtOnceBytes = uint64_t{4} << 20;
  // How often, at most, a file is checked for a change while it is read
  // (its size and modification time, before a layer is placed and after it
  // is read); 0: every time.
  uint64_t changeCheckMicroseconds = 1000;
};

// How colours that need a profile are converted.
struct ColourOptions {
  // A CMYK document without a usable embedded profile is converted from
  // this one (empty: none given), else from the system's default.
  std::string cmykProfilePath;
  std::string systemCmykProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  // RGB and grayscale of 8 or 16 bits that embed a profile other than sRGB
  // are converted from it; otherwise their samples are taken as stored
  // (normal maps and masks must never be colour-managed).
  bool convertToSrgb = false;
};

// The profile a document's colours were converted from, for the manifest.
struct AppliedProfile {
  enum class Source : uint8_t { kNone, kEmbedded, kOption, kSystem };
  Source source = Source::kNone;
  std::string description;
};
