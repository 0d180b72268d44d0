// The image resources: a sequence of resources, each a signature, a u16
// id, a name and a size, of which three are read (below).
#include "psd/checked_size.h"
#include "psd/psd_document.h"
#include "psd/span_reader.h"
#include "psd/unicode_strings.h"

namespace {

// Image resource 1047: the palette index an indexed document shows as
// transparent; 1039: the embedded ICC profile.
constexpr uint16_t kTransparencyIndexResource = 1047;
constexpr uint16_t kIccProfileResource = 1039;
// 1045: the channels' names, Unicode strings one after another.
constexpr uint16_t kChannelNamesResource = 1045;

}  // namespace

// Each resource: a signature, a u16 id, a name (length byte and bytes, padded
// to an even count), a u32 size and the data, padded to an even count. Of
// use here: an indexed document's transparency index, the ICC profile and
// the channels' names.
void PsdDocument::readImageResources(SpanReader& in) {
  iccProfile_.clear();
  channelNames_.clear();
  const uint64_t length = in.readU32();
  const uint64_t start = in.tell();
  const uint64_t end = checked::saturatingAdd(start, length);
  SpanReader section = in.bounded(end);
  uint64_t at = start;
  while (at < section.size() && section.size() - at >= 12) {
    section.seek(at + 4);  // past the signature
    const uint16_t id = section.readU16();
    const uint32_t nameLength = section.readU8();
    section.skip(nameLength + ((nameLength & 1) ? 0 : 1));
    const uint64_t size = section.readU32();
    const uint64_t dataStart = section.tell();
    if (id == kTransparencyIndexResource && size >= 2) {
      const uint16_t index = section.readU16();
      if (index < palette_.size()) palette_[index] &= 0x00FFFFFFu;
    } else if (id == kChannelNamesResource && channelNames_.empty()) {
      SpanReader names = section.bounded(checked::saturatingAdd(dataStart, size));
      while (names.remainingAt(names.tell()) >= 4) channelNames_.push_back(readUnicodeString(names));
    } else if (id == kIccProfileResource && iccProfile_.empty()) {
      // No more than the section holds: a damaged size asks for nothing.
      const uint64_t held = section.remainingAt(dataStart);
      iccProfile_.resize(size_t(size < held ? size : held));
      iccProfile_.resize(size_t(section.read(iccProfile_.data(), iccProfile_.size())));
    }
    at = checked::saturatingAdd(dataStart, size + (size & 1));
  }
  in.skip(length);
}
