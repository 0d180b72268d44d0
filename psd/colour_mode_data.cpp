// The colour mode data: an indexed document's palette, 256 reds, then 256
// greens, then 256 blues. Any other document's (a duotone's inks, a 32-bit
// one's HDR toning settings) is passed over.
#include "psd/checked_size.h"
#include "psd/psd_document.h"
#include "psd/span_reader.h"

namespace {

constexpr PackedPixel kOpaquePaletteColour = 0xFF000000u;

}  // namespace

// Colours the section does not hold are black.
void PsdDocument::readColourModeData(SpanReader& in) {
  palette_.clear();
  const uint64_t length = in.readU32();
  if (kind_.model != ColourModel::kIndexed) {
    in.skip(length);
    return;
  }
  const uint64_t start = in.tell();
  SpanReader section = in.bounded(checked::saturatingAdd(start, length));
  uint8_t planes[768] = {};
  section.read(planes, sizeof planes);
  palette_.resize(256);
  for (size_t i = 0; i < 256; ++i)
    palette_[i] = kOpaquePaletteColour | uint32_t(planes[i]) << 16 | uint32_t(planes[256 + i]) << 8 |
                  planes[512 + i];
  in.skip(length);
}
