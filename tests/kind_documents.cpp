/*
 * Builds one small document for each colour mode, depth, version and layout below, and compares a
 * loaded document with the one that was declared. Merged-image builders set noLayerInfo and write
 * a compression code followed by the planes. Layered builders go through layered and then change
 * header fields such as depth, version or colorMode. kindDocuments pairs each document with a
 * name. kindMismatch returns an empty string when a loaded PsdDocument matches its TestDocument,
 * or text naming the first difference.
 */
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
  // Code 0 (raw), then the planes back to back: 5 x 3 gives 15 bytes a channel, each plane built
  // with arguments taken from c so the planes differ.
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
  // Depth 16 with layersInLr16 puts the layers in a tagged block, unlike sixteenBitLayerInfo,
  // which keeps them in the layer info.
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
  // Version 2 selects the large format, and its section block is built under the 8B64 signature.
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
  // Only the layered variant sets the channel count to 1; the merged one keeps the 2 planes
  // written by merged(2).
  if (!mergedOnly) doc.channels = 1;
  return doc;
}

TestDocument indexed() {
  TestDocument doc = merged(1);
  doc.colorMode = 2;
  // 768 bytes of colour mode data, enough for 256 entries of three bytes.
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
  // 11 pixels at one bit each need 2 bytes a row, so each row below is 2 bytes and the last 5 bits
  // of its second byte are padding.
  doc.width = 11;
  doc.height = 2;
  const Bytes rows[] = {{0xA5, 0xE0}, {0x0F, 0x20}};
  // Code 1 is PackBits: every row's byte count, as a 2-byte value, comes before any row data. Code
  // 0 stores the rows unchanged.
  putU16(doc.imageData, packBits ? 1 : 0);
  if (packBits) {
    for (const Bytes& row : rows) putU16(doc.imageData, uint32_t(packBitsEncodeRow(row).size()));
    for (const Bytes& row : rows) append(doc.imageData, packBitsEncodeRow(row));
  } else {
    for (const Bytes& row : rows) append(doc.imageData, row);
  }
  return doc;
}

// 16-bit layers where 8-bit ones go, in the layer info itself.
TestDocument sixteenBitLayerInfo() {
  const std::vector<uint16_t> samples = {0x0101, 0xFEFF, 0x8000, 0x0080};
  const Bytes stored = bigEndian16(samples);
  TestDocument doc = layered({layerWith(2, 2,
                                        {zipChannel16(-1, samples, 2, true), rawChannel(0, stored),
                                         rawChannel(1, stored), zipChannel16(2, samples, 2, false)},
                                        "plain16")});
  // Depth 16 without layersInLr16, so the 16-bit records sit in the ordinary layer info.
  doc.depth = 16;
  return doc;
}

// A 16-bit merged image with its transparency: two bytes a sample.
TestDocument sixteenBitMerged() {
  TestDocument doc;
  doc.noLayerInfo = true;
  doc.width = 3;
  doc.height = 2;
  doc.channels = 4;
  doc.depth = 16;
  putU16(doc.imageData, 0);
  for (uint16_t c = 0; c < 4; ++c)
    append(doc.imageData, bigEndian16({uint16_t(c * 0x4000), 0xFFFF, 0x0080, 0x7F7F, 0, uint16_t(c)}));
  return doc;
}

// The large format's merged image: PackBits with 4-byte row counts.
TestDocument largeFormatMerged() {
  TestDocument doc;
  doc.version = 2;
  doc.noLayerInfo = true;
  doc.width = 4;
  doc.height = 2;
  doc.channels = 3;
  std::vector<Bytes> rows;
  for (uint8_t c = 0; c < 3; ++c)
    for (uint8_t y = 0; y < 2; ++y) rows.push_back(packBitsEncodeRow({c, c, uint8_t(y + 7), 0xF0}));
  putU16(doc.imageData, 1);
  // Each row count takes 4 bytes here, and all six counts come before the first packed row.
  for (const Bytes& row : rows) putU32(doc.imageData, uint32_t(row.size()));
  for (const Bytes& row : rows) append(doc.imageData, row);
  return doc;
}

// Gray 16-bit layers of the large format, in an Lr16 block of 8-byte length.
TestDocument largeFormatGrayLr16() {
  const std::vector<uint16_t> gray = {0, 0x1234, 0xFFFF, 0x8080, 0x0101, 0xABCD};
  TestDocument doc = layered(
      {layerWith(3, 2, {rawChannel(-1, bigEndian16({0xFFFF, 0, 0x8000, 1, 2, 3})), rawChannel(0, bigEndian16(gray))},
                 "gray16"),
       layerWith(3, 2, {zipChannel16(0, gray, 3, true)}, "zip16")});
  doc.version = 2;
  doc.depth = 16;
  doc.colorMode = 1;
  doc.channels = 1;
  doc.layersInLr16 = true;
  return doc;
}

TestDocument duotone() {
  TestDocument doc = grayscale(false);
  doc.colorMode = 8;
  // Reuses the layered grayscale document and only swaps the mode and its 20 bytes of colour mode
  // data.
  doc.colorModeData = ramp(20, 3, 7);
  return doc;
}

// 32-bit floats in an Lr32 block, raw and ZIP with prediction, after colour
// mode data that is not a palette.
TestDocument thirtyTwoBit() {
  const std::vector<float> samples = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 0.18f};
  TestDocument doc = layered(
      {layerWith(3, 2, {rawChannel(0, bigEndianFloats(samples)), zipChannel32(1, samples, 3, true),
                        zipChannel32(2, samples, 3, false)},
                 "float"),
       layerWith(3, 2, {zipChannel32(-1, samples, 3, true), rawChannel(0, bigEndianFloats(samples))},
                 "alpha")});
  doc.depth = 32;
  doc.layersInLr16 = true;
  doc.layerBlockKey = "Lr32";
  doc.colorModeData = ramp(112, 1, 5);
  return doc;
}

// Lab layers of 8 bits and a 16-bit Lab merged image.
TestDocument lab(bool mergedOnly) {
  TestDocument doc;
  if (mergedOnly) {
    doc = merged(4);
    doc.depth = 16;
    // merged(4) wrote 8-bit planes, so the image data is rewritten: 15 samples of 2 bytes give 30
    // bytes a channel.
    doc.imageData.clear();
    putU16(doc.imageData, 0);
    for (uint16_t c = 0; c < 4; ++c) append(doc.imageData, ramp(30, uint8_t(c * 60), uint8_t(c + 3)));
  } else {
    doc = layered({layerWith(3, 2,
                             {rawChannel(-1, ramp(6, 9, 40)), rawChannel(0, ramp(6, 0, 50)),
                              zipChannel(1, ramp(6, 100, 9), 3, true), rawChannel(2, ramp(6, 200, 7))},
                             "lab")});
  }
  doc.colorMode = 9;
  return doc;
}

// A multichannel document: three channels, each its own layer, two named.
TestDocument multichannel() {
  TestDocument doc = merged(3);
  doc.colorMode = 7;
  doc.imageResources = {'8', 'B', 'I', 'M', 0x04, 0x15, 0, 0, 0, 0, 0, 18,
                        0, 0, 0, 2, 0, 'A', 0, '1', 0, 0, 0, 2, 0, 'B', 0, '2'};
  return doc;
}

TestDocument flattened() {
  TestDocument doc = merged(3);
  // Layer info is present but holds no layers, only a tagged block, so kindMismatch still expects
  // the merged canvas as one layer.
  doc.noLayerInfo = false;
  doc.sectionBlocks = taggedBlock("8BIM", "FMsk", Bytes(12, 0), 4, 4);
  return doc;
}

}  // namespace

std::vector<KindDocument> kindDocuments() {
  return {{"sixteen-bit", sixteenBit()},     {"large-format", largeFormat()},
          {"gray-layers", grayscale(false)}, {"gray-merged", grayscale(true)},
          {"indexed", indexed()},            {"bitmap-raw", bitmap(false)},
          {"bitmap-packbits", bitmap(true)}, {"flattened", flattened()},
          {"sixteen-bit-layer-info", sixteenBitLayerInfo()},
          {"sixteen-bit-merged", sixteenBitMerged()},
          {"large-format-merged", largeFormatMerged()},
          {"large-format-gray-lr16", largeFormatGrayLr16()},
          {"duotone", duotone()},
          {"thirty-two-bit", thirtyTwoBit()},
          {"lab-layers", lab(false)},
          {"lab-merged-16", lab(true)},
          {"multichannel", multichannel()}};
}

std::string kindMismatch(const TestDocument& declared, const PsdDocument& loaded) {
  // Checks run in a fixed order and the first failure is returned, so a document that failed to
  // load reports only its error text.
  if (loaded.loadStatus() != LoadStatus::Ok) return "not loaded: " + loaded.loadErrorText();
  if (loaded.version != declared.version) return "version " + std::to_string(loaded.version);
  if (loaded.depth != declared.depth) return "depth " + std::to_string(loaded.depth);
  if (loaded.colorMode != declared.colorMode) return "colour mode " + std::to_string(loaded.colorMode);
  // The canvas stands in for layers when there is no layer info or no layer. It also does so for
  // bitmap (0), indexed (2) and multichannel (7), even when layers are declared.
  const bool canvas = declared.noLayerInfo || declared.layers.empty() || declared.colorMode == 0 ||
                      declared.colorMode == 2 || declared.colorMode == 7;
  if (loaded.layersAreMergedImage() != canvas) return canvas ? "layers, not the canvas" : "the canvas, not layers";
  // Multichannel expects one layer per declared channel, so multichannel() with 3 channels expects
  // 3. Any other canvas expects 1, and layered documents expect one per TestLayer.
  const int layers =
      declared.colorMode == 7 ? int(declared.channels) : canvas ? 1 : int(declared.layers.size());
  if (loaded.layerCount() != layers) return std::to_string(loaded.layerCount()) + " layers";
  // Every expected layer must be Decoded; NotReached or any other status fails the match.
  for (int i = 0; i < layers; ++i)
    if (loaded.layerPixelStatus(i) != PixelStatus::Decoded) return "layer " + std::to_string(i) + " not decoded";
  return "";
}
