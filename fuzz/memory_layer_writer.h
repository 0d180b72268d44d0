// A LayerWriter that encodes every layer as a TGA into memory: the whole
// export path, names and encoding included, without touching the disk. The
// fuzzer and the robustness tests share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/export_run.h"
#include "app/tga_writer.h"

struct WrittenLayer {
  std::string name;
  int width = 0;
  int height = 0;
};

class MemoryLayerWriter : public LayerWriter {
 public:
  bool write(const std::string& name, int width, int height, const uint8_t* rgba,
             std::string* error) override {
    MemorySink sink;
    if (!encodeTga(width, height, rgba, sink)) {
      *error = "encoding failed";
      ++badEncodings;
      return false;
    }
    if (!isWholeTga(sink.bytes, width, height)) ++badEncodings;
    written.push_back({name, width, height});
    return true;
  }

  std::vector<WrittenLayer> written;
  // Layers the encoder refused or got wrong; always 0 for a sound export.
  int badEncodings = 0;

 private:
  // 18-byte header with the layer's size and 32 bits a pixel, then exactly
  // the pixels.
  static bool isWholeTga(const std::vector<uint8_t>& tga, int width, int height) {
    if (tga.size() < 18) return false;
    const int w = tga[12] | (tga[13] << 8);
    const int h = tga[14] | (tga[15] << 8);
    return tga[2] == 2 && tga[16] == 32 && w == width && h == height &&
           tga.size() == 18 + 4 * uint64_t(width) * uint64_t(height);
  }
};

// exportLayers with the report and the reasons sent to /dev/null.
inline bool exportToMemory(PsdDocument& document, const NamingOptions& naming,
                           MemoryLayerWriter& writer) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> devNull(std::fopen("/dev/null", "w"),
                                                                 &std::fclose);
  if (!devNull) std::abort();
  return exportLayers(document, naming, writer, devNull.get(), devNull.get());
}
