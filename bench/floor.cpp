// The floors for quorvex on one document: everything a run must do without
// parsing or decoding channels. Each reads the whole input once and writes
// every layer through the same TGA writer under the same name, from a
// width x height x 4 buffer filled with one value:
//   hold     one fresh buffer per layer, all held until the end, one thread
//            (what exporting used to cost)
//   stream   one buffer, reused for layer after layer, one thread
//   streamN  one reused buffer per thread, as many threads as cores, each
//            taking the next layer
// The reused buffers come from the same allocator as quorvex's.
//
// Usage: quorvex_floor hold|stream|streamN DOCUMENT.psd DOCUMENT.layers [PREFIX]
// The .layers file has one "width height name" line per layer.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/tga_file.h"
#include "pipeline/cores.h"
#include "psd/input_source.h"
#include "psd/psd_document.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

struct Layer {
  int width = 0;
  int height = 0;
  std::string name;
};

bool writeLayer(const Layer& layer, const std::string& prefix, const uint8_t* pixels) {
  std::string error;
  if (!writeTgaFile(prefix + layer.name + ".tga", layer.width, layer.height, pixels, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

uint64_t bytesOf(const Layer& layer) { return uint64_t(layer.width) * uint64_t(layer.height) * 4; }

bool hold(const std::vector<Layer>& layers, const std::string& prefix, int fill) {
  std::vector<std::unique_ptr<uint8_t[], FreeDeleter>> buffers;
  for (const Layer& layer : layers) {
    const size_t bytes = size_t(bytesOf(layer));
    buffers.emplace_back(static_cast<uint8_t*>(std::malloc(bytes ? bytes : 4)));
    if (!buffers.back()) {
      std::fprintf(stderr, "out of memory\n");
      return false;
    }
    std::memset(buffers.back().get(), fill, bytes);
  }
  for (size_t i = 0; i < layers.size(); ++i)
    if (!writeLayer(layers[i], prefix, buffers[i].get())) return false;
  return true;
}

// Layers from `next` on, each into this thread's one buffer.
bool stream(const std::vector<Layer>& layers, const std::string& prefix, int fill,
            std::atomic<size_t>& next) {
  PixelStore store;
  const PackedPixel word = 0x01010101u * uint32_t(fill);
  for (size_t i = next++; i < layers.size(); i = next++) {
    if (!store.prepare(bytesOf(layers[i]) / 4, word)) {
      std::fprintf(stderr, "out of memory\n");
      return false;
    }
    if (!writeLayer(layers[i], prefix, reinterpret_cast<const uint8_t*>(store.data()))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s hold|stream|streamN DOCUMENT.psd DOCUMENT.layers [PREFIX]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string prefix = argc > 4 ? argv[4] : "";
  if (mode != "hold" && mode != "stream" && mode != "streamN") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }

  InputSource file;
  if (file.open(argv[2], uint64_t{4} << 30) != InputSource::OpenResult::kOk) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  // Every byte is read once, as decoding would, a window at a time.
  uint64_t sum = 0;
  std::vector<uint8_t> window(size_t{256} << 10);
  for (uint64_t at = 0; at < file.size(); at += window.size()) {
    const uint64_t n = file.size() - at < window.size() ? file.size() - at : window.size();
    file.readAt(at, window.data(), n);
    for (uint64_t i = 0; i < n; ++i) sum += window[i];
  }
  const int fill = int(sum & 0x7F) | 1;

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> list(std::fopen(argv[3], "r"), std::fclose);
  if (!list) {
    std::fprintf(stderr, "cannot read %s\n", argv[3]);
    return 1;
  }
  std::vector<Layer> layers;
  char name[256];
  Layer layer;
  while (std::fscanf(list.get(), "%d %d %255s", &layer.width, &layer.height, name) == 3) {
    layer.name = name;
    layers.push_back(layer);
  }

  if (mode == "hold") return hold(layers, prefix, fill) ? 0 : 1;
  std::atomic<size_t> next{0};
  if (mode == "stream") return stream(layers, prefix, fill, next) ? 0 : 1;
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int i = 0; i < availableCores(); ++i)
    threads.emplace_back([&] {
      if (!stream(layers, prefix, fill, next)) ok = false;
    });
  for (std::thread& thread : threads) thread.join();
  return ok ? 0 : 1;
}
