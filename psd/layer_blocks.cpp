/*
 * Reads each tagged block of one layer record's extra data, hands it to the reader whose key it
 * matches, and writes what that reader finds into the record; blocks with other keys are passed
 * over. All readers share one LayerBlocks, which gathers both effects forms so that the record's
 * effects are settled only after the last block, through quirk::layerEffects. Each reader gets a
 * SpanReader cut off at its block's end.
 */
#include "psd/layer_blocks.h"

#include <algorithm>

#include "psd/layer_effects.h"
#include "psd/quirks.h"
#include "psd/tagged_blocks.h"
#include "psd/unicode_strings.h"

namespace {

// What the blocks of one record say together.
struct LayerBlocks {
  LayerRecord& record;
  // Set by any lfx2 or lmfx block, even one whose descriptor turns nothing on.
  bool objectBasedEffects = false;
  // ORed across blocks, so an lfx2 and an lmfx block both count; fixedEffects is instead
  // overwritten, so the last lrFX block wins.
  uint16_t objectEffects = 0;
  uint16_t fixedEffects = 0;
};

using BlockReader = void (*)(SpanReader& data, const TaggedBlock& block, LayerBlocks& blocks);

void readUnicodeName(SpanReader& data, const TaggedBlock&, LayerBlocks& blocks) {
  blocks.record.hasUnicodeName = true;
  blocks.record.unicodeName = readUnicodeString(data);
}

void readFillOpacity(SpanReader& data, const TaggedBlock& block, LayerBlocks& blocks) {
  // A zero-length block leaves fillOpacity as it was.
  if (block.length >= 1) blocks.record.fillOpacity = data.readU8();
}

void markVectorMask(SpanReader&, const TaggedBlock&, LayerBlocks& blocks) {
  blocks.record.hasVectorMask = true;
}

void readObjectEffects(SpanReader& data, const TaggedBlock&, LayerBlocks& blocks) {
  blocks.objectEffects |= objectEffects(data);
  blocks.objectBasedEffects = true;
}

void readFixedEffects(SpanReader& data, const TaggedBlock&, LayerBlocks& blocks) {
  blocks.fixedEffects = fixedEffects(data);
}

// What an adjustment layer does is to the layers below.
void markAdjustment(SpanReader&, const TaggedBlock&, LayerBlocks& blocks) {
  blocks.record.isAdjustment = true;
}

// A fill layer: solid colour, gradient or pattern.
void markFillContent(SpanReader&, const TaggedBlock&, LayerBlocks& blocks) {
  blocks.record.hasFillContent = true;
}

// The section type, then the blend mode's signature and key where the
// block is long enough to give them.
void readSection(SpanReader& data, const TaggedBlock& block, LayerBlocks& blocks) {
  // Under four bytes, sectionType keeps its earlier value.
  if (block.length < 4) return;
  LayerRecord& record = blocks.record;
  record.sectionType = int32_t(data.readU32());
  uint8_t blendSignature[4] = {};
  // Twelve bytes are type, signature and key, four each; the signature is read but not checked.
  if (block.length >= 12 && data.read(blendSignature, 4) == 4 &&
      data.read(record.sectionBlendKey, 4) == 4) {
    record.hasSectionBlendKey = true;
  }
}

struct KeyReader {
  const char* key;
  BlockReader read;
};

// Searched in order with the first match taken, so vmsk and vsms both reach markVectorMask.
const KeyReader kReaders[] = {
    {"luni", readUnicodeName},   {"iOpa", readFillOpacity},
    {"vmsk", markVectorMask},    {"vsms", markVectorMask},
    {"lfx2", readObjectEffects}, {"lmfx", readObjectEffects},
    {"lrFX", readFixedEffects},  {"lsct", readSection},
    {quirk::kNestedSectionKey, readSection},
    {"SoCo", markFillContent},   {"GdFl", markFillContent},
    {"PtFl", markFillContent},
    {"brit", markAdjustment},    {"levl", markAdjustment},
    {"curv", markAdjustment},    {"expA", markAdjustment},
    {"vibA", markAdjustment},    {"hue ", markAdjustment},
    {"hue2", markAdjustment},    {"blnc", markAdjustment},
    {"blwh", markAdjustment},    {"phfl", markAdjustment},
    {"mixr", markAdjustment},    {"clrL", markAdjustment},
    {"nvrt", markAdjustment},    {"post", markAdjustment},
    {"thrs", markAdjustment},    {"grdm", markAdjustment},
    {"selc", markAdjustment},
};

}  // namespace

void readLayerBlocks(const SpanReader& extra, uint64_t at, const FileFormat& format,
                     LayerRecord& record) {
  SpanReader in = extra;
  TaggedBlock block;
  LayerBlocks blocks{record};
  while (readTaggedBlock(in, at, format, &block)) {
    // Clamped to in.size() so that a block whose length runs past the extra data cannot be read
    // beyond it.
    SpanReader data = in.bounded(std::min(block.end(), in.size()));
    for (const KeyReader& reader : kReaders) {
      if (!block.is(reader.key)) continue;
      reader.read(data, block, blocks);
      break;
    }
    // The next block starts at this block's end, however many bytes its reader took.
    at = block.end();
  }
  record.effects = quirk::layerEffects(blocks.objectBasedEffects, blocks.objectEffects,
                                      blocks.fixedEffects);
}
