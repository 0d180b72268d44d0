// Writes the fuzzer's seed documents into the directory given: one of each
// layout the reader knows, plus a few damaged ones, so that fuzzing starts
// from every branch instead of having to find the signature first.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kind_documents.h"
#include "psd_builder.h"

namespace {

TestLayer layerOf(int width, int height, const std::string& name,
                  std::vector<TestChannel> channels) {
  TestLayer layer = layerAt(1, 2, 1 + height, 2 + width, name);
  layer.channels = std::move(channels);
  return layer;
}

TestLayer rawLayer(int width, int height, const std::string& name, bool alpha) {
  const size_t n = size_t(width) * size_t(height);
  std::vector<TestChannel> channels;
  if (alpha) channels.push_back(rawChannel(-1, ramp(n, 0x80, 3)));
  for (int16_t id = 0; id < 3; ++id) channels.push_back(rawChannel(id, ramp(n, uint8_t(id * 40), 7)));
  return layerOf(width, height, name, channels);
}

TestLayer packBitsLayer(int width, int height, const std::string& name) {
  const size_t n = size_t(width) * size_t(height);
  Bytes runs(n, 0x33);
  for (size_t i = 0; i < n; i += 3) runs[i] = uint8_t(i);
  return layerOf(width, height, name,
                 {packBitsChannelFromSamples(-1, Bytes(n, 0xFF), width),
                  packBitsChannelFromSamples(0, runs, width),
                  packBitsChannelFromSamples(1, ramp(n, 1, 1), width),
                  packBitsChannelFromSamples(2, Bytes(n, 0x10), width)});
}

TestLayer zipLayer(int width, int height, const std::string& name, bool predicted) {
  const size_t n = size_t(width) * size_t(height);
  return layerOf(width, height, name,
                 {zipChannel(0, ramp(n, 5, 1), width, predicted),
                  zipChannel(1, Bytes(n, 0x44), width, predicted),
                  zipChannel(2, ramp(n, 9, 13), width, predicted),
                  zipChannel(-1, Bytes(n, 0xC0), width, predicted)});
}

TestDocument layered(std::vector<TestLayer> layers) {
  TestDocument doc;
  doc.width = 8;
  doc.height = 6;
  doc.layers = std::move(layers);
  return doc;
}

// The merged image only: one code, then every channel's plane.
TestDocument flat(bool packBits, uint16_t channels) {
  TestDocument doc;
  doc.noLayerInfo = true;
  doc.width = 5;
  doc.height = 3;
  doc.channels = channels;
  const size_t n = size_t(doc.width) * doc.height;
  putU16(doc.imageData, packBits ? 1 : 0);
  std::vector<Bytes> rows;
  for (uint16_t c = 0; c < channels; ++c) {
    const Bytes plane = ramp(n, uint8_t(c * 50), uint8_t(c + 1));
    if (!packBits) {
      append(doc.imageData, plane);
      continue;
    }
    for (uint32_t y = 0; y < doc.height; ++y)
      rows.push_back(packBitsEncodeRow(Bytes(plane.begin() + long(y * doc.width),
                                             plane.begin() + long((y + 1) * doc.width))));
  }
  for (const Bytes& row : rows) putU16(doc.imageData, uint32_t(row.size()));
  for (const Bytes& row : rows) append(doc.imageData, row);
  return doc;
}

Bytes cut(Bytes bytes, size_t keep) {
  if (keep < bytes.size()) bytes.resize(keep);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  std::vector<std::pair<std::string, Bytes>> seeds;

  seeds.emplace_back("raw", layered({rawLayer(4, 3, "raw", false), rawLayer(3, 2, "alpha", true)})
                                .build());
  seeds.emplace_back("packbits", layered({packBitsLayer(6, 4, "runs"), rawLayer(2, 2, "x", true)})
                                     .build());
  seeds.emplace_back("flat-raw", flat(false, 3).build());
  seeds.emplace_back("flat-raw-alpha", flat(false, 4).build());
  seeds.emplace_back("flat-packbits", flat(true, 4).build());
  seeds.emplace_back("zip", layered({zipLayer(5, 3, "zip", false)}).build());
  seeds.emplace_back("zip-predicted", layered({zipLayer(5, 3, "delta", true),
                                               rawLayer(1, 1, "after", false)}).build());

  TestLayer masked = rawLayer(3, 3, "masked", true);
  masked.maskData = Bytes(20, 0);
  masked.channels.push_back(rawChannel(-2, Bytes(9, 0x7F)));
  masked.channels.push_back(rawChannel(-3, Bytes(4, 0x20)));
  seeds.emplace_back("masks", layered({masked, rawLayer(2, 1, "next", false)}).build());

  TestLayer alphaLast = rawLayer(2, 2, "alpha-last", false);
  alphaLast.channels.push_back(rawChannel(-1, {0, 0x40, 0x80, 0xFF}));
  seeds.emplace_back("alpha-last", layered({alphaLast}).build());

  // Channel lengths of 0 in the records: read back to back, by position.
  TestDocument positional = layered({rawLayer(2, 2, "p4", true), rawLayer(3, 1, "p3", false)});
  for (TestLayer& layer : positional.layers)
    for (TestChannel& c : layer.channels) c.lengthInRecord = 0;
  seeds.emplace_back("positional", positional.build());

  TestDocument negative = layered({rawLayer(2, 2, "neg", true), rawLayer(1, 1, "b", false)});
  negative.negativeLayerCount = true;
  seeds.emplace_back("negative-count", negative.build());

  TestLayer fiveChannels = rawLayer(2, 1, "five", true);
  fiveChannels.channels.push_back(rawChannel(7, {1, 2}));
  TestLayer oneChannel = layerOf(2, 1, "one", {rawChannel(1, {9, 9})});
  TestLayer overDeclared = rawLayer(1, 1, "declares more", false);
  overDeclared.declaredChannelCount = 5;
  seeds.emplace_back("odd-channels", layered({fiveChannels, oneChannel}).build());
  seeds.emplace_back("over-declared", layered({overDeclared, oneChannel}).build());
  seeds.emplace_back("no-layers", layered({}).build());
  for (const KindDocument& kind : kindDocuments()) seeds.emplace_back(kind.name, kind.document.build());

  TestLayer tagged = rawLayer(2, 2, std::string(40, 'n'), false);
  tagged.taggedBlocks = {'8', 'B', 'I', 'M', 'l', 'u', 'n', 'i', 0, 0, 0, 4, 0, 0, 0, 0};
  tagged.flags = 0x02;
  seeds.emplace_back("tagged-hidden", layered({tagged}).build());

  const Bytes raw = seeds[0].second;
  seeds.emplace_back("cut-in-records", cut(raw, 70));
  seeds.emplace_back("cut-in-channels", cut(raw, raw.size() - 20));
  seeds.emplace_back("cut-packbits", cut(seeds[1].second, seeds[1].second.size() / 2));

  const std::string dir = argv[1];
  for (const auto& seed : seeds) {
    const std::string path = dir + "/" + seed.first + ".psd";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(seed.second.data(), 1, seed.second.size(), f) == seed.second.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
