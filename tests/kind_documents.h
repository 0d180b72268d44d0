// One small document of each kind beyond 8-bit RGB layers, for the tests
// that damage documents byte by byte and for the fuzzer's seeds.
#pragma once

#include <string>
#include <vector>

#include "psd_builder.h"

struct KindDocument {
  std::string name;
  TestDocument document;
};

// 16-bit layers in an Lr16 block (raw, PackBits, ZIP with and without
// prediction), the large format, grayscale layers and merged image, indexed
// with a transparency index, bitmap raw and PackBits, and a flattened
// document (an empty layer info beside a tagged block).
std::vector<KindDocument> kindDocuments();
