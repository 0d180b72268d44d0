// Tagged blocks: a signature ("8BIM", or "8B64" in the large format), a
// four-letter key, the length of the data and the data. They follow each
// layer record (one after another) and the global layer mask info (each
// padded to a multiple of 4).
#pragma once

#include <cstdint>
#include <cstring>

#include "psd/checked_size.h"
#include "psd/file_format.h"
#include "psd/span_reader.h"

struct TaggedBlock {
  uint8_t key[4] = {};
  uint64_t length = 0;
  uint64_t dataStart = 0;

  bool is(const char* name) const { return std::memcmp(key, name, 4) == 0; }
  uint64_t end() const { return checked::saturatingAdd(dataStart, length); }
  // Where the next block starts among the global ones, which are padded.
  uint64_t paddedEnd() const {
    return checked::saturatingAdd(dataStart, checked::saturatingAdd(length, 3) & ~uint64_t{3});
  }
};

// False where no block starts at `at`: too few bytes left, or no signature.
bool readTaggedBlock(SpanReader& in, uint64_t at, const FileFormat& format, TaggedBlock* block);
