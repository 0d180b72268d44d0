// Where a document keeps its layers: the layer info inside the layer and
// mask section, or, when that is empty, a tagged block after the global
// mask info.
#pragma once

#include <cstdint>

#include "psd/file_format.h"
#include "psd/span_reader.h"

// Where the layer info's count, records and channel data lie. A layer info
// of length 0 holds no count. When it is empty, a 16-bit document keeps them
// in an Lr16 tagged block after the global mask info instead, a 32-bit one
// in an Lr32 block. False when no layer info holds any layer. `section`
// is at the layer info's length.
bool findLayerInfo(SpanReader& section, uint64_t sectionEnd, const FileFormat& format,
                   uint64_t* start, uint64_t* end);

// The layer count at `at`, read no further than `end`.
int16_t layerCountAt(const SpanReader& in, uint64_t at, uint64_t end);
