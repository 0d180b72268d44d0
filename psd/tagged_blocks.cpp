/*
 * Reads a tagged block's header at `at` into `block`, leaving the reader at the block's data.
 */
#include "psd/tagged_blocks.h"

bool readTaggedBlock(SpanReader& in, uint64_t at, const FileFormat& format, TaggedBlock* block) {
  // Subtracting rather than adding keeps a huge `at` from overflowing.
  if (at >= in.size() || in.size() - at < 12) return false;
  in.seek(at);
  uint8_t signature[4] = {};
  in.read(signature, 4);
  if (std::memcmp(signature, "8BIM", 4) != 0 && std::memcmp(signature, "8B64", 4) != 0) return false;
  in.read(block->key, 4);
  block->length = in.readUnsigned(format.taggedBlockLengthBytes(block->key));
  block->dataStart = in.tell();
  return true;
}
