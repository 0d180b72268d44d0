#include "kind_documents.h"

namespace {

TestDocument layered(std::vector<TestLayer> layers) {
  TestDocument doc;
  doc.layers = std::move(layers);
  return doc;
}

// The merged image only: one raw code, then each channel's plane.
TestDocument merged(uint16_t channels) {
  TestDocument doc;
  doc.noLayerInfo = true;
  doc.width = 5;
  doc.height = 3;
  doc.channels = channels;
  putU16(doc.imageData, 0);
  for (uint16_t c = 0; c < channels; ++c) append(doc.imageData, ramp(15, uint8_t(c * 50), uint8_t(c + 1)));
  return doc;
}

TestDocument sixteenBit() {
  const std::vector<uint16_t> samples = {0, 0x00FF, 0x0100, 0x7FFF, 0x8080, 0xFFFF};
  const Bytes stored = bigEndian16(samples);
  TestDocument doc = layered(
      {layerWith(3, 2, {rawChannel(0, stored), rawChannel(1, stored), rawChannel(2, stored)}, "raw16"),
       layerWith(3, 2,
                 {packBitsChannelFromSamples(0, stored, 6), zipChannel16(-1, samples, 3, true),
                  zipChannel16(1, samples, 3, false)},
                 "packed16")});
  doc.depth = 16;
  doc.layersInLr16 = true;
  doc.sectionBlocks = taggedBlock("8BIM", "Patt", Bytes(6, 0), 4, 4);
  return doc;
}

TestDocument largeFormat() {
  const std::vector<Bytes> rows = {packBitsEncodeRow({1, 1, 2}), packBitsEncodeRow({3, 4, 5})};
  TestDocument doc = layered(
      {layerWith(3, 2,
                 {packBitsChannel(0, rows, 4), rawChannel(1, ramp(6, 2, 2)), rawChannel(2, ramp(6, 3, 3))},
                 "wide"),
       layerWith(1, 1, {rawChannel(-1, {0x80}), rawChannel(0, {9})}, "next")});
  doc.version = 2;
  doc.sectionBlocks = taggedBlock("8B64", "FMsk", Bytes(12, 0), 8, 4);
  return doc;
}

TestDocument grayscale(bool mergedOnly) {
  TestDocument doc =
      mergedOnly ? merged(2)
                 : layered({layerWith(3, 2, {rawChannel(-1, ramp(6, 0x80, 20)), rawChannel(0, ramp(6, 1, 40))},
                                      "gray")});
  doc.colorMode = 1;
  if (!mergedOnly) doc.channels = 1;
  return doc;
}

TestDocument indexed() {
  TestDocument doc = merged(1);
  doc.colorMode = 2;
  doc.colorModeData = ramp(768, 0, 1);
  // Resource 1047: index 3 is transparent.
  doc.imageResources = {'8', 'B', 'I', 'M', 0x04, 0x17, 0, 0, 0, 0, 0, 2, 0, 3};
  return doc;
}

TestDocument bitmap(bool packBits) {
  TestDocument doc;
  doc.noLayerInfo = true;
  doc.colorMode = 0;
  doc.depth = 1;
  doc.channels = 1;
  doc.width = 11;
  doc.height = 2;
  const Bytes rows[] = {{0xA5, 0xE0}, {0x0F, 0x20}};
  putU16(doc.imageData, packBits ? 1 : 0);
  if (packBits) {
    for (const Bytes& row : rows) putU16(doc.imageData, uint32_t(packBitsEncodeRow(row).size()));
    for (const Bytes& row : rows) append(doc.imageData, packBitsEncodeRow(row));
  } else {
    for (const Bytes& row : rows) append(doc.imageData, row);
  }
  return doc;
}

TestDocument flattened() {
  TestDocument doc = merged(3);
  doc.noLayerInfo = false;
  doc.sectionBlocks = taggedBlock("8BIM", "FMsk", Bytes(12, 0), 4, 4);
  return doc;
}

}  // namespace

std::vector<KindDocument> kindDocuments() {
  return {{"sixteen-bit", sixteenBit()},     {"large-format", largeFormat()},
          {"gray-layers", grayscale(false)}, {"gray-merged", grayscale(true)},
          {"indexed", indexed()},            {"bitmap-raw", bitmap(false)},
          {"bitmap-packbits", bitmap(true)}, {"flattened", flattened()}};
}
