// The floor for quorvex on one document: everything a run must do without
// parsing or decoding channels. It reads the whole input once, allocates and
// touches one width x height x 4 buffer per layer, and writes each layer
// through the same TGA writer under the same name.
//
// Usage: quorvex_floor DOCUMENT.psd DOCUMENT.layers [PREFIX]
// The .layers file has one "width height name" line per layer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/tga_writer.h"
#include "psd/mapped_file.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

struct Layer {
  int width = 0;
  int height = 0;
  std::string name;
  std::unique_ptr<uint8_t[], FreeDeleter> pixels;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DOCUMENT.psd DOCUMENT.layers [PREFIX]\n", argv[0]);
    return 2;
  }
  const std::string prefix = argc > 3 ? argv[3] : "";

  MappedFile file;
  if (!file.open(argv[1])) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // Every byte is read once, as decoding would.
  uint64_t sum = 0;
  const uint8_t* bytes = file.data();
  for (uint64_t i = 0; i < file.size(); ++i) sum += bytes[i];

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> list(std::fopen(argv[2], "r"), std::fclose);
  if (!list) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<Layer> layers;
  char name[256];
  int width = 0, height = 0;
  while (std::fscanf(list.get(), "%d %d %255s", &width, &height, name) == 3) {
    Layer layer;
    layer.width = width;
    layer.height = height;
    layer.name = name;
    const size_t bytesOfLayer = size_t(width) * size_t(height) * 4;
    layer.pixels.reset(static_cast<uint8_t*>(std::malloc(bytesOfLayer ? bytesOfLayer : 4)));
    if (!layer.pixels) {
      std::fprintf(stderr, "out of memory\n");
      return 1;
    }
    std::memset(layer.pixels.get(), int(sum & 0x7F) | 1, bytesOfLayer);
    layers.push_back(std::move(layer));
  }

  for (const Layer& layer : layers) {
    std::string error;
    if (!writeTgaFile(prefix + layer.name + ".tga", layer.width, layer.height,
                      layer.pixels.get(), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
