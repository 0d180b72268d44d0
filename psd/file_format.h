// The field widths that differ between the two versions of the format:
// version 1 (PSD) and version 2, the large document format (PSB), which
// widens lengths and row byte counts for documents of up to 300,000 pixels a
// side. The reader asks this one description instead of testing the version
// at each field.
#pragma once

#include <cstdint>
#include <cstring>

struct FileFormat {
  bool large = false;

  // The layer and mask section's length and the layer info's length.
  int sectionLengthBytes() const { return large ? 8 : 4; }
  // Each channel's data length in a layer record.
  int channelLengthBytes() const { return large ? 8 : 4; }
  // Each PackBits row's byte count, in layers and in the merged image.
  int rowCountBytes() const { return large ? 4 : 2; }

  // A tagged block's length field. The large format widens it for these
  // keys only, wherever the block is.
  int taggedBlockLengthBytes(const uint8_t key[4]) const {
    if (!large) return 4;
    static const char kWideKeys[][5] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                        "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* wide : kWideKeys)
      if (std::memcmp(key, wide, 4) == 0) return 8;
    return 4;
  }
};
