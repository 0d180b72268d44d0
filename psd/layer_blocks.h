// The tagged blocks of one layer record that say what the layer is: its
// Unicode name, its section divider, fill opacity, vector mask, effects,
// and whether it adjusts or fills instead of holding pixels. One small
// reader per key; every other block is passed over.
#pragma once

#include <cstdint>

#include "psd/file_format.h"
#include "psd/layer_record.h"
#include "psd/span_reader.h"

// The blocks from `at` on, as far as `extra` (the record's extra data) goes.
void readLayerBlocks(const SpanReader& extra, uint64_t at, const FileFormat& format,
                     LayerRecord& record);
