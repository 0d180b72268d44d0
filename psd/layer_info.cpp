/*
 * Finds the byte range that holds the layer count, records and channel data. It looks first at the
 * section's own layer info, then at the Lr16 or Lr32 tagged blocks after the global mask info.
 * Every count is read within its range.
 */
#include "psd/layer_info.h"

#include <algorithm>

#include "psd/checked_size.h"
#include "psd/tagged_blocks.h"

int16_t layerCountAt(const SpanReader& in, uint64_t at, uint64_t end) {
  SpanReader count = in.bounded(end);
  count.seek(at);
  return count.readS16();
}

bool findLayerInfo(SpanReader& section, uint64_t sectionEnd, const FileFormat& format,
                   uint64_t* start, uint64_t* end) {
  const uint64_t length = section.readUnsigned(format.sectionLengthBytes());
  const uint64_t infoStart = section.tell();
  // The declared length is clamped to the section, so an oversized length ends at the section end.
  const uint64_t infoEnd = std::min(checked::saturatingAdd(infoStart, length), sectionEnd);
  if (length >= 2 && layerCountAt(section, infoStart, infoEnd) != 0) {
    *start = infoStart;
    *end = infoEnd;
    return true;
  }
  section.seek(checked::saturatingAdd(infoStart, length));
  const uint64_t maskLength = section.readU32();
  uint64_t at = checked::saturatingAdd(section.tell(), maskLength);
  TaggedBlock block;
  while (readTaggedBlock(section, at, format, &block)) {
    const uint64_t dataEnd = std::min(block.end(), sectionEnd);
    if (block.is("Lr16") || block.is("Lr32")) {
      // The first Lr16 or Lr32 block decides: one counting zero layers returns false without
      // trying later blocks.
      if (block.length < 2 || layerCountAt(section, block.dataStart, dataEnd) == 0) return false;
      *start = block.dataStart;
      *end = dataEnd;
      return true;
    }
    at = block.paddedEnd();
  }
  return false;
}
