#include "app/export_run.h"

#include <climits>
#include <map>

#include "app/tga_writer.h"

namespace {

// The TGA header holds 16 bits a side.
constexpr int kMaxTgaSide = 65535;

// 0xAARRGGBB words become the bytes red, green, blue, alpha, in place. Done
// on whole words so the loop vectorizes: on a little-endian host it swaps
// the first and third byte, on a big-endian one it rotates by a byte.
void rewriteToRgba(PackedPixel* pixels, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t w = pixels[i];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    pixels[i] = (w << 8) | (w >> 24);
#else
    pixels[i] = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
#endif
  }
}

// True when the file name part of `path` begins with a dot, so that ls does
// not show it: what an empty layer name without a prefix gives (".tga").
bool isHiddenFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return start < path.size() && path[start] == '.';
}

const char* missingPixelsReason(PixelStatus status) {
  switch (status) {
    case PixelStatus::NotReached: return "the file ends before its channel data";
    case PixelStatus::InvalidSize: return "its width x height is negative or too large";
    case PixelStatus::OverBudget:
      return "its pixels would pass the memory limit for a document of this size "
             "(256 MiB + 2048 bytes per byte of the file)";
    case PixelStatus::OutOfMemory: return "out of memory for its pixels";
    case PixelStatus::Decoded: break;
  }
  return "no pixels";
}

}  // namespace

bool FileLayerWriter::write(const std::string& name, int width, int height, const uint8_t* rgba,
                            std::string* error) {
  return writeTgaFile(name, width, height, rgba, error);
}

bool exportLayers(PsdDocument& document, const NamingOptions& naming, LayerWriter& writer,
                  std::FILE* out, std::FILE* err) {
  bool allWritten = true;
  std::map<std::string, int> writtenBy;  // output name -> layer index
  for (int i = 0; i < document.layerCount(); ++i) {
    const NameCopy name = copyLayerName(document.layerRecord(i)->name);
    int width = 0, height = 0, x = 0, y = 0;
    PackedPixel* pixels = document.layerPixels(i, width, height, x, y);
    if (!pixels) {
      std::fprintf(out, "Layer %i: FAILED (%s)\n", i, name.text);
      const PixelStatus status = document.layerPixelStatus(i);
      std::fprintf(err, "quorvex: layer %d (\"%s\") not written: %s\n", i, name.text,
                   missingPixelsReason(status));
      if (status == PixelStatus::OverBudget) allWritten = false;
      continue;
    }
    std::fprintf(out, "Layer %i: \"%s\", width:%d, height:%d, x:%d, y:%d%s\n", i, name.text, width,
                 height, x, y, document.isLayerHidden(i) ? ", HIDDEN" : "");
    if (width <= 0 || height <= 0) continue;

    if (width > kMaxTgaSide || height > kMaxTgaSide) {
      std::fprintf(err, "quorvex: layer %d (\"%s\") not written: %dx%d is too large for a TGA "
                   "file (at most %d a side)\n", i, name.text, width, height, kMaxTgaSide);
      allWritten = false;
      continue;
    }
    const uint64_t pixelCount = uint64_t(width) * uint64_t(height);
    // The writer indexes its input with int arithmetic.
    if (pixelCount > uint64_t(INT_MAX) / 4) {
      std::fprintf(err, "quorvex: layer %d (\"%s\") not written: %dx%d is too large for the TGA "
                   "writer (2 GiB of pixels at most)\n", i, name.text, width, height);
      allWritten = false;
      continue;
    }
    const std::string outputName = buildOutputName(naming, i, x, y, cleanLayerName(name));
    if (outputName.size() > kMaxOutputName) {
      std::fprintf(err, "quorvex: layer %d (\"%s\") not written: output name is longer than %zu "
                   "characters: %s\n", i, name.text, kMaxOutputName, outputName.c_str());
      allWritten = false;
      continue;
    }
    rewriteToRgba(pixels, pixelCount);
    std::string error;
    if (!writer.write(outputName, width, height, reinterpret_cast<const uint8_t*>(pixels),
                      &error)) {
      std::fprintf(err, "quorvex: layer %d (\"%s\") not written: %s\n", i, name.text,
                   error.c_str());
      allWritten = false;
      continue;
    }
    if (name.text[0] == '\0' && isHiddenFileName(outputName)) {
      std::fprintf(err, "quorvex: layer %d has no name: written as %s, which ls shows only with -a\n",
                   i, outputName.c_str());
    }
    auto earlier = writtenBy.find(outputName);
    if (earlier != writtenBy.end()) {
      std::fprintf(err, "quorvex: layer %d (\"%s\") overwrote %s, written by layer %d\n", i,
                   name.text, outputName.c_str(), earlier->second);
      earlier->second = i;
    } else {
      writtenBy.emplace(outputName, i);
    }
  }
  return allWritten;
}
