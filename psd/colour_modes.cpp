/*
 * Maps a header's colour mode number to its table entry, holding the manifest key, the name for
 * sentences, the channel model and the allowed depths; lookup is a linear scan over the fixed
 * table.
 */
#include "psd/colour_modes.h"

#include "psd/quirks.h"

namespace {

// Unused depth slots are 0, e.g. bitmap {1, 0, 0} allows depth 1 only.
const ColourMode kColourModes[] = {
    {kBitmapMode, "bitmap", "bitmap", ColourModel::kBitmap, {1, 0, 0}},
    {kGrayscaleMode, "grayscale", "grayscale", ColourModel::kGray, {8, 16, 32}},
    {kIndexedMode, "indexed", "indexed colour", ColourModel::kIndexed, {8, 0, 0}},
    {kRgbMode, "rgb", "RGB", ColourModel::kRgb, {8, 16, 32}},
    {kCmykMode, "cmyk", "CMYK", ColourModel::kCmyk, {8, 16, 0}},
    {kMultichannelMode, "multichannel", "multichannel", ColourModel::kMultichannel, {8, 16, 0}},
    {kDuotoneMode, "duotone", "duotone", quirk::kDuotoneModel, {8, 0, 0}},
    {kLabMode, "lab", "Lab", ColourModel::kLab, {8, 16, 0}},
};

}  // namespace

const ColourMode* colourMode(uint16_t number) {
  for (const ColourMode& mode : kColourModes)
    if (mode.number == number) return &mode;
  // Numbers absent from the table, such as 5 or 6, get null.
  return nullptr;
}
