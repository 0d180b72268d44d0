// Where the channel pass stands between two layers: what the layers' data
// is, where the next layer's channels start, and whether the data ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "psd/span_reader.h"

struct ChannelPass {
  explicit ChannelPass(const SpanReader& file) : data(file), documentSize(file.size()) {}

  SpanReader data;            // the layer info's bytes, or the whole file for the merged image
  uint64_t documentSize;      // the whole file, for the pixel budget
  bool fromRecords = false;   // channels placed by the records' lengths
  bool cutByFileEnd = false;  // the file ends before the layer info does
  uint64_t at = 0;            // where the next layer's first channel starts
  size_t nextLayer = 0;
  bool ended = false;         // a layer was not reached: nor is any after it
  // The merged image: where its channel `mergedChannel` starts, once the
  // channels before it were walked.
  uint16_t mergedChannel = 0;
  uint64_t mergedChannelAt = 0;
  // Placed by the records: where each layer's first channel starts, so
  // that a mask can be read ahead of its layer.
  std::vector<uint64_t> layerStarts;
};
