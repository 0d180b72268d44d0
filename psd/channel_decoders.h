// Decoders for one channel's samples. Each reads the document bytes in
// [from, limit) and treats every byte at or past `limit` as 0, so a cut-off
// channel decodes to zeros instead of reading out of bounds.
#pragma once

#include <cstdint>

#include "psd/pixel_assembly.h"

class SpanReader;

enum CompressionCode : uint16_t {
  kRaw = 0,
  kPackBits = 1,
  kZip = 2,
  kZipPredicted = 3,
  kUnknownCode = 0xFFFF,  // also what a code cut off after one byte counts as
};

// `samples` bytes, one per pixel in order. Returns the position after them.
uint64_t decodeRaw(SpanReader& in, uint64_t from, uint64_t limit, uint64_t samples,
                   SampleSink& sink);

// PackBits rows: `rows` big-endian byte counts of countBytes each (2, or 4
// in the large format) at countsAt, the packets at dataAt. A packet that runs
// past its row's count is read whole and ends the row; header 0x80 is a
// no-op. A count cut off by the limit (even with bytes left) is 0. Returns
// the position after the last packet read.
uint64_t decodePackBits(SpanReader& in, uint64_t countsAt, uint64_t dataAt, uint64_t limit,
                        int32_t rows, int countBytes, SampleSink& sink);

// One zlib stream of height rows of width samples of `bits` each; with
// `predicted`, each sample after the first of a row is stored as its
// difference from the previous one (modulo 256, or 65536 for 16 bits). What a
// damaged or short stream does not give counts as 0 (a difference of 0 when
// predicted). Inflating never goes past the rows' bytes.
void decodeZip(SpanReader& in, uint64_t from, uint64_t limit, int32_t width, int32_t height,
               SampleBits bits, bool predicted, SampleSink& sink);
