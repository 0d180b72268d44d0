// The header: "8BPS", the version, 6 reserved bytes, the channel count, the
// height and width, the depth and the colour mode; and what kind of
// document they declare, or why it is refused.
#include <cstring>

#include "psd/colour_modes.h"
#include "psd/psd_document.h"
#include "psd/quirks.h"
#include "psd/refusals.h"
#include "psd/span_reader.h"

namespace {

DocumentKind kindOf(uint16_t version, uint16_t depth, const ColourMode& mode) {
  DocumentKind kind;
  kind.format.large = version == 2;
  kind.model = mode.model;
  switch (depth) {
    case 1: kind.bits = SampleBits::kOne; break;
    case 16: kind.bits = SampleBits::kSixteen; break;
    case 32: kind.bits = SampleBits::kThirtyTwo; break;
    default: kind.bits = SampleBits::kEight; break;
  }
  return kind;
}

}  // namespace

bool PsdDocument::readHeader(SpanReader& in) {
  std::memset(signature, 0, sizeof signature);
  std::memset(reserved, 0, sizeof reserved);
  in.read(signature, 4);
  version = in.readU16();
  in.read(reserved, 6);
  channels = in.readU16();
  height = in.readU32();
  width = in.readU32();
  depth = in.readU16();
  colorMode = in.readU16();
  if (std::memcmp(signature, "8BPS", 4) != 0) {
    status_ = LoadStatus::NotPsd;
    return false;
  }
  kind_ = DocumentKind();
  unsupportedReason_.clear();
  if (in.size() < quirk::kWholeHeaderBytes) return true;
  unsupportedReason_ = refusalReason(version, depth, colorMode);
  if (!unsupportedReason_.empty()) {
    status_ = LoadStatus::Unsupported;
    return false;
  }
  kind_ = kindOf(version, depth, *colourMode(colorMode));
  return true;
}
