// Writes examples/sample.psd: a small layered 8-bit RGB document made with
// the tests' document builder, for `make demo`.
//   0 "Background"   64x64, opaque gradient, raw
//   1 "Red Circle"   32x32 at 8,8, a soft-edged disc on transparency, PackBits
//   2 "Hidden Note"  16x16 at 40,40, hidden, PackBits
//   3 "Blue Glass"   24x24 at 30,4, half-transparent blue, ZIP with prediction
#include <cmath>
#include <cstdio>

#include "psd_builder.h"

namespace {

TestLayer makeLayer(const char* name, int x, int y, int w, int h) {
  return layerAt(y, x, y + h, x + w, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT.psd\n");
    return 2;
  }
  TestDocument doc;
  doc.width = 64;
  doc.height = 64;

  TestLayer background = makeLayer("Background", 0, 0, 64, 64);
  Bytes r(64 * 64), g(64 * 64), b(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      r[size_t(y * 64 + x)] = uint8_t(x * 4);
      g[size_t(y * 64 + x)] = uint8_t(y * 4);
      b[size_t(y * 64 + x)] = 160;
    }
  background.channels = {rawChannel(0, r), rawChannel(1, g), rawChannel(2, b)};

  TestLayer circle = makeLayer("Red Circle", 8, 8, 32, 32);
  Bytes alpha(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const double d = std::hypot(x - 15.5, y - 15.5);
      const double a = d < 12 ? 1.0 : d < 15 ? (15 - d) / 3 : 0.0;
      alpha[size_t(y * 32 + x)] = uint8_t(std::lround(a * 255));
    }
  circle.channels = {packBitsChannelFromSamples(-1, alpha, 32),
                     packBitsChannelFromSamples(0, filled(32 * 32, 220), 32),
                     packBitsChannelFromSamples(1, filled(32 * 32, 30), 32),
                     packBitsChannelFromSamples(2, filled(32 * 32, 40), 32)};

  TestLayer note = makeLayer("Hidden Note", 40, 40, 16, 16);
  note.flags = 0x02;
  note.channels = {packBitsChannelFromSamples(0, filled(256, 250), 16),
                   packBitsChannelFromSamples(1, filled(256, 230), 16),
                   packBitsChannelFromSamples(2, filled(256, 60), 16)};

  TestLayer glass = makeLayer("Blue Glass", 30, 4, 24, 24);
  Bytes shade(24 * 24);
  for (size_t i = 0; i < shade.size(); ++i) shade[i] = uint8_t(150 + (i % 24) * 4);
  glass.channels = {zipChannel(-1, filled(24 * 24, 128), 24, true), zipChannel(0, filled(24 * 24, 20), 24, true),
                    zipChannel(1, filled(24 * 24, 60), 24, true), zipChannel(2, shade, 24, true)};

  doc.layers = {background, circle, note, glass};
  // The merged image other readers expect after the layers: the background.
  putU16(doc.imageData, 0);
  append(doc.imageData, r);
  append(doc.imageData, g);
  append(doc.imageData, b);
  const Bytes bytes = doc.build();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
