// Deterministic damage to small valid documents: every byte inverted, zeroed
// and set to 0xFF, and every truncation, each loaded and exported into
// memory as the fuzzer does. Whatever the bytes, the result must be defined
// and nothing may be read or written out of bounds (the ASan build runs
// this too).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "cli/manifest.h"
#include "fuzz/memory_layer_writer.h"
#include "kind_documents.h"
#include "naming/layer_names.h"
#include "pipeline/run_report.h"
#include "psd/psd_document.h"
#include "test_support.h"

namespace {

TestLayer layerOf(int width, int height, const std::string& name,
                  std::vector<TestChannel> channels) {
  TestLayer layer = layerAt(2, 1, 2 + height, 1 + width, name);
  layer.channels = std::move(channels);
  return layer;
}

TestDocument rawDocument() {
  TestDocument doc;
  doc.layers = {layerOf(4, 3, "raw", {rawChannel(0, ramp(12, 1, 3)), rawChannel(1, ramp(12, 2, 5)),
                                      rawChannel(2, ramp(12, 3, 7))}),
                layerOf(3, 2, "alpha", {rawChannel(-1, ramp(6, 0x80, 9)), rawChannel(0, ramp(6, 9, 1)),
                                        rawChannel(1, ramp(6, 8, 2)), rawChannel(2, ramp(6, 7, 3))})};
  // A Unicode name with a surrogate pair, and a group's section block with
  // its own blend mode, for the manifest.
  Bytes name;
  putU32(name, 3);
  append(name, {0x00, 'r', 0xD8, 0x3D, 0xDC, 0x7D});
  doc.layers[0].taggedBlocks = taggedBlock("8BIM", "luni", name);
  Bytes section;
  putU32(section, 1);
  append(section, {'8', 'B', 'I', 'M', 'p', 'a', 's', 's'});
  doc.layers[1].taggedBlocks = taggedBlock("8BIM", "lsct", section);
  doc.layerInfoPadding = 0;
  return doc;
}

TestDocument packBitsDocument() {
  Bytes runs(18, 0x21);
  runs[4] = 0x99;
  TestDocument doc;
  doc.layers = {layerOf(6, 3, "packed", {packBitsChannelFromSamples(-1, Bytes(18, 0xFF), 6),
                                         packBitsChannelFromSamples(0, runs, 6),
                                         packBitsChannelFromSamples(1, ramp(18, 1, 1), 6),
                                         packBitsChannelFromSamples(2, Bytes(18, 0x10), 6)}),
                layerOf(2, 2, "after", {packBitsChannel(0, {{0xFF, 4}, {0x01, 5, 6}}),
                                        rawChannel(1, {1, 2, 3, 4}), rawChannel(2, {5, 6, 7, 8})})};
  doc.layerInfoPadding = 0;
  return doc;
}

TestDocument zipDocument() {
  TestDocument doc;
  doc.layers = {layerOf(5, 3, "zip", {zipChannel(0, ramp(15, 5, 1), 5, false),
                                      zipChannel(1, Bytes(15, 0x44), 5, true),
                                      zipChannel(-1, ramp(15, 0x90, 3), 5, true)}),
                layerOf(1, 1, "after", {rawChannel(2, {7})})};
  doc.layerInfoPadding = 0;
  return doc;
}

// The merged image only: one code for all four channels, then their planes,
// as they are or as PackBits rows (every channel's row counts first).
TestDocument flatDocument(bool packBits) {
  TestDocument doc;
  doc.noLayerInfo = true;
  doc.width = 5;
  doc.height = 3;
  doc.channels = 4;
  putU16(doc.imageData, packBits ? 1 : 0);
  std::vector<Bytes> rows;
  for (uint8_t c = 0; c < 4; ++c) {
    const Bytes plane = ramp(15, uint8_t(40 * c), uint8_t(c % 2));
    if (!packBits) append(doc.imageData, plane);
    for (long y = 0; packBits && y < 3; ++y)
      rows.push_back(packBitsEncodeRow(Bytes(plane.begin() + 5 * y, plane.begin() + 5 * y + 5)));
  }
  for (const Bytes& row : rows) putU16(doc.imageData, uint32_t(row.size()));
  for (const Bytes& row : rows) append(doc.imageData, row);
  return doc;
}

// A damaged size byte easily makes a layer of millions of pixels that still
// fits the full budget; allocating and filling those is slow and tells
// nothing here (hostile_documents_test covers it), so the budget is small.
void loadWithSmallBudget(PsdDocument& document, const uint8_t* data, size_t size, bool* ok) {
  ReadLimits limits;
  limits.pixelBudgetBase = uint64_t{1} << 20;
  document.setLimits(limits);
  *ok = document.loadFromMemory(data, size);
}

std::vector<Words> allWords(PsdDocument& document) {
  std::vector<Words> words;
  for (int i = 0; i < document.layerCount(); ++i) words.push_back(layerWords(document, i));
  return words;
}

// What any bytes must give: a failed load leaves nothing; a good one has a
// buffer exactly for the layers it decoded, and the export writes exactly
// those a TGA can hold, each encoded whole.
void expectDefined(PsdDocument& document, bool loaded) {
  if (!loaded) {
    EXPECT_EQ(document.layerCount(), 0);
    EXPECT_NE(document.loadStatus(), LoadStatus::Ok);
    EXPECT_FALSE(document.loadErrorText().empty());
    return;
  }
  EXPECT_EQ(document.loadStatus(), LoadStatus::Ok);
  ASSERT_GE(document.layerCount(), 0);
  ASSERT_LE(document.layerCount(), 32768);
  size_t writable = 0;
  for (int i = 0; i < document.layerCount(); ++i) {
    int w = 0, h = 0, x = 0, y = 0;
    const bool hasPixels = document.layerPixels(i, w, h, x, y) != nullptr;
    ASSERT_EQ(hasPixels, document.layerPixelStatus(i) == PixelStatus::Decoded) << i;
    if (hasPixels && w > 0 && h > 0 && w <= 65535 && h <= 65535 &&
        uint64_t(w) * uint64_t(h) <= uint64_t(INT_MAX) / 4) {
      ++writable;
    }
  }
  MemoryLayerWriter writer;
  std::vector<LayerOutcome> outcomes;
  exportToMemory(document, NamingOptions(), writer, &outcomes);
  EXPECT_EQ(writer.badEncodings, 0);
  EXPECT_EQ(writer.written.size(), writable);
  const auto manifest = nlohmann::json::parse(manifestText("in.psd", document, outcomes));
  EXPECT_EQ(manifest["layers"].size(), size_t(document.layerCount()));
}

// Where the samples of each raw channel lie: the channel data ends before the
// 4-byte global mask length (no padding in these documents).
std::vector<std::pair<size_t, size_t>> rawSampleRanges(const TestDocument& doc, size_t fileSize) {
  size_t total = 0;
  for (const TestLayer& layer : doc.layers)
    for (const TestChannel& c : layer.channels) total += c.bytes.size();
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t at = fileSize - 4 - total;
  for (const TestLayer& layer : doc.layers) {
    for (const TestChannel& c : layer.channels) {
      if (c.bytes[0] == 0 && c.bytes[1] == 0) ranges.emplace_back(at + 2, at + c.bytes.size());
      at += c.bytes.size();
    }
  }
  return ranges;
}

bool isRawSample(const std::vector<std::pair<size_t, size_t>>& ranges, size_t at) {
  for (const auto& range : ranges)
    if (at >= range.first && at < range.second) return true;
  return false;
}

// Counts the words that differ, over documents of the same layers.
size_t wordsChanged(const std::vector<Words>& a, const std::vector<Words>& b) {
  size_t changed = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return SIZE_MAX;
    for (size_t k = 0; k < a[i].size(); ++k) changed += a[i][k] != b[i][k];
  }
  return changed;
}

// The documents damaged here: 8-bit RGB layers and merged images, and one of
// each other kind.
std::vector<KindDocument> mutationDocuments() {
  std::vector<KindDocument> documents = {{"raw", rawDocument()},
                                         {"packbits", packBitsDocument()},
                                         {"zip", zipDocument()},
                                         {"flat", flatDocument(false)},
                                         {"flat packbits", flatDocument(true)}};
  for (KindDocument& kind : kindDocuments()) documents.push_back(std::move(kind));
  return documents;
}

// Where one raw sample byte is one component of one pixel: 8-bit RGB layers
// of the plain layout.
bool samplesAreBytes(const TestDocument& doc) {
  return !doc.noLayerInfo && doc.version == 1 && doc.depth == 8 && doc.colorMode == 3 &&
         !doc.layersInLr16;
}

TEST(Mutation, EveryByteInvertedZeroedAndSetTo0xFF) {
  for (const KindDocument& named : mutationDocuments()) {
    SCOPED_TRACE(named.name);
    const Bytes good = named.document.build();
    PsdDocument reference;
    ASSERT_TRUE(loadBytes(reference, good));
    const std::vector<Words> goodWords = allWords(reference);
    for (const Words& words : goodWords) ASSERT_FALSE(words.empty());
    const auto samples = samplesAreBytes(named.document)
                             ? rawSampleRanges(named.document, good.size())
                             : std::vector<std::pair<size_t, size_t>>();
    for (size_t at = 0; at < good.size(); ++at) {
      const uint8_t values[] = {uint8_t(~good[at]), 0, 0xFF};
      for (size_t v = 0; v < 3; ++v) {
        const uint8_t value = values[v];
        // Skip no change, and a value inverting already gave.
        if (value == good[at] || (v > 0 && value == values[0])) continue;
        SCOPED_TRACE(testing::Message() << "byte " << at << " set to " << int(value));
        Bytes bytes = good;
        bytes[at] = value;
        PsdDocument loaded;
        bool ok = false;
        loadWithSmallBudget(loaded, bytes.data(), bytes.size(), &ok);
        if (at < 4) {
          EXPECT_EQ(loaded.loadStatus(), LoadStatus::NotPsd);
        }
        // A raw sample is one component of one pixel.
        if (isRawSample(samples, at)) {
          ASSERT_TRUE(ok);
          ASSERT_EQ(loaded.layerCount(), reference.layerCount());
          EXPECT_EQ(wordsChanged(allWords(loaded), goodWords), 1u);
        }
        expectDefined(loaded, ok);
      }
    }
  }
}

TEST(Mutation, EveryTruncation) {
  for (const KindDocument& named : mutationDocuments()) {
    SCOPED_TRACE(named.name);
    const Bytes good = named.document.build();
    for (size_t size = 0; size < good.size(); ++size) {
      SCOPED_TRACE(size);
      PsdDocument loaded;
      bool ok = false;
      loadWithSmallBudget(loaded, good.data(), size, &ok);
      EXPECT_EQ(ok, size >= 4);
      expectDefined(loaded, ok);
    }
  }
}

}  // namespace
