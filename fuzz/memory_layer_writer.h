// A LayerWriter that encodes every layer as a TGA into memory: the whole
// export path, names and encoding included, without touching the disk. The
// fuzzer and the robustness tests share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/layer_writer.h"
#include "output/tga_layout.h"
#include "pipeline/loaded_export.h"
#include "pipeline/run_report.h"
#include "pipeline/stream_export.h"

struct WrittenLayer {
  std::string name;
  int width = 0;
  int height = 0;
  uint64_t digest = 0;  // of the whole TGA file: two exports of a layer must agree on it
};

class MemoryLayerWriter : public LayerWriter {
 public:
  // Keeps nothing of its own, so layers may be prepared on several threads.
  // A refused encoding is counted when the layer is committed.
  bool prepare(const std::string& name, int width, int height, const uint8_t* rgba,
               PreparedLayer* prepared, std::string*) override {
    MemorySink sink;
    prepared->name = name;
    prepared->width = width;
    prepared->height = height;
    if (encodeTga(width, height, rgba, sink)) prepared->bytes = std::move(sink.bytes);
    return true;
  }

  // The streaming export's writers commit the first layer of each name on
  // their own threads, out of layer order; layers of one name come in order.
  bool commit(PreparedLayer& prepared, std::string* error) override {
    const bool whole = isWholeTga(prepared.bytes, prepared.width, prepared.height);
    const uint64_t digest = digestOf(prepared.bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    if (prepared.bytes.empty()) {
      *error = "encoding failed";
      ++badEncodings;
      return false;
    }
    if (!whole) ++badEncodings;
    written.push_back({prepared.name, prepared.width, prepared.height, digest});
    return true;
  }

  // Read once the export is over.
  std::vector<WrittenLayer> written;
  // Layers the encoder got wrong; always 0 for a sound export.
  int badEncodings = 0;

 private:
  // FNV-1a: cheap, and two different files of one layer colliding by chance
  // is not a worry here.
  static uint64_t digestOf(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3u;
    return hash;
  }

  // 18-byte header with the layer's size and 32 bits a pixel, then exactly
  // the pixels.
  static bool isWholeTga(const std::vector<uint8_t>& tga, int width, int height) {
    if (tga.size() < 18) return false;
    const int w = tga[12] | (tga[13] << 8);
    const int h = tga[14] | (tga[15] << 8);
    return tga[2] == 2 && tga[16] == 32 && w == width && h == height &&
           tga.size() == 18 + 4 * uint64_t(width) * uint64_t(height);
  }

  std::mutex mutex_;
};

// exportLayers into memory, printing nothing.
inline bool exportToMemory(PsdDocument& document, const NamingOptions& naming,
                           MemoryLayerWriter& writer, std::vector<LayerOutcome>* outcomes = nullptr) {
  CollectedReport report;
  const bool allWritten = exportLayers(document, naming, writer, report);
  if (outcomes) *outcomes = std::move(report.outcomes);
  return allWritten;
}

// streamLayers into memory on the calling thread, printing nothing.
inline bool streamToMemory(PsdDocument& opened, const NamingOptions& naming,
                           MemoryLayerWriter& writer) {
  CollectedReport report;
  return streamLayers(opened, naming, writer, 0, report);
}
