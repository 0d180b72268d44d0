// One small document of each kind beyond 8-bit RGB layers, for the tests
// that damage documents byte by byte and for the fuzzer's seeds.
#pragma once

#include <string>
#include <vector>

#include "psd/psd_document.h"
#include "psd_builder.h"

struct KindDocument {
  std::string name;
  TestDocument document;
};

// 16-bit layers in an Lr16 block (raw, PackBits, ZIP with and without
// prediction), the large format, grayscale layers and merged image, indexed
// with a transparency index, bitmap raw and PackBits, a flattened document
// (an empty layer info beside a tagged block), 16-bit layers in the layer
// info itself, a 16-bit merged image, and the large format's merged image
// and gray 16-bit Lr16 layers.
std::vector<KindDocument> kindDocuments();

// Empty when `loaded` is the document `declared` was built as: its version,
// depth and colour mode, its layers or the canvas, every one decoded; else
// what differs.
std::string kindMismatch(const TestDocument& declared, const PsdDocument& loaded);
