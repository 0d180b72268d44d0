// Writes the fuzzer's seeds into the directory given: one document of each
// layout and kind the reader knows, plus a few damaged ones, so that fuzzing
// starts from every branch instead of having to find the signature first.
// Each seed is the selector byte the fuzzer reads first, then the document;
// every document is written twice, once without a manifest on the calling
// thread, once with a manifest, writer threads and, every other one, read
// from a file. A document that does not load as the kind it was built as
// stops the program: a seed must start where it says it does.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kind_documents.h"
#include "psd/psd_document.h"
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

Bytes unicodeName(const std::u16string& name) {
  Bytes data;
  putU32(data, uint32_t(name.size()));
  for (char16_t unit : name) putU16(data, unit);
  return taggedBlock("8BIM", "luni", data);
}

Bytes sectionDivider(uint32_t type, const char* blendKey = nullptr) {
  Bytes data;
  putU32(data, type);
  if (blendKey) append(data, {'8', 'B', 'I', 'M'});
  for (int i = 0; blendKey && i < 4; ++i) data.push_back(uint8_t(blendKey[i]));
  return taggedBlock("8BIM", "lsct", data);
}

// A group in a group, as the editor stores them: each group's divider
// record first, its layers, then the record with its name. Unicode names,
// one with a surrogate pair, for the manifest.
TestDocument groups() {
  TestLayer outerEnd = layerAt(0, 0, 0, 0, "</Layer group>");
  outerEnd.taggedBlocks = sectionDivider(3);
  TestLayer innerEnd = outerEnd;
  TestLayer inside = rawLayer(2, 2, "inside", true);
  inside.taggedBlocks = unicodeName(u"in\U0001F600side");
  TestLayer inner = layerAt(0, 0, 0, 0, "inner");
  inner.taggedBlocks = sectionDivider(2, "pass");
  append(inner.taggedBlocks, unicodeName(u"inner"));
  TestLayer between = rawLayer(1, 1, "between", false);
  TestLayer outer = layerAt(0, 0, 0, 0, "outer");
  outer.taggedBlocks = sectionDivider(1, "norm");
  return layered({rawLayer(3, 2, "below", false), outerEnd, innerEnd, inside, inner, between, outer});
}

// CMYK layers of 8 or 16 bits, alpha and four inks, raw and ZIP; with a
// profile embedded, or converted through the system's.
TestDocument cmyk(bool sixteen, const Bytes& profile) {
  const size_t n = 6;
  auto samples = [&](uint8_t start, uint8_t step) {
    const Bytes eight = ramp(n, start, step);
    if (!sixteen) return eight;
    std::vector<uint16_t> wide;
    for (uint8_t v : eight) wide.push_back(uint16_t(v * 257 + 3));
    return bigEndian16(wide);
  };
  std::vector<TestChannel> channels = {rawChannel(-1, samples(0xF0, 3))};
  for (int16_t id = 0; id < 4; ++id) channels.push_back(rawChannel(id, samples(uint8_t(id * 60), 41)));
  if (!sixteen) channels[2] = zipChannel(1, ramp(n, 7, 90), 3, true);
  TestDocument doc = layered({layerOf(3, 2, "ink", channels)});
  doc.colorMode = 4;
  doc.channels = 4;
  if (sixteen) {
    doc.depth = 16;
    doc.layersInLr16 = true;
  }
  if (!profile.empty()) doc.imageResources = imageResource(1039, profile);
  return doc;
}

// 32-bit linear light of Rec. 2020 primaries, ZIP with prediction: through
// the matrix to sRGB.
TestDocument linearRec2020() {
  const Primaries rec2020 = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
  const std::vector<float> samples = {0.0f, 0.5f, 1.5f, -0.25f, 0.18f, 0.9f};
  TestDocument doc = layered({layerOf(3, 2, "hdr",
                                      {zipChannel32(0, samples, 3, true), rawChannel(1, bigEndianFloats(samples)),
                                       zipChannel32(2, samples, 3, true), zipChannel32(-1, samples, 3, false)})});
  doc.depth = 32;
  doc.layersInLr16 = true;
  doc.layerBlockKey = "Lr32";
  doc.colorModeData = ramp(112, 1, 5);
  doc.imageResources = imageResource(1039, rgbProfile(rec2020, "Linear Rec2020"));
  return doc;
}

Bytes readProfile(const char* path) {
  Bytes bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  uint8_t chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return bytes;
}

struct Seed {
  std::string name;
  Bytes bytes;
  // Built whole, so it must load as the kind it declares; null for the
  // damaged ones.
  const TestDocument* built = nullptr;
};

// The fuzzer's first byte: bits 0-2 a row of its options table (4 to 7 ask
// for a manifest), bit 3 writer threads, bit 4 the document read from a file,
// bit 5 the options that choose layers and shape names.
uint8_t selector(int row, bool threads, bool throughFile, bool naming = false) {
  return uint8_t(row | (threads ? 8 : 0) | (throughFile ? 16 : 0) | (naming ? 32 : 0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  std::vector<std::pair<std::string, TestDocument>> documents;
  documents.emplace_back("raw", layered({rawLayer(4, 3, "raw", false), rawLayer(3, 2, "alpha", true)}));
  documents.emplace_back("packbits", layered({packBitsLayer(6, 4, "runs"), rawLayer(2, 2, "x", true)}));
  documents.emplace_back("flat-raw", flat(false, 3));
  documents.emplace_back("flat-raw-alpha", flat(false, 4));
  documents.emplace_back("flat-packbits", flat(true, 4));
  documents.emplace_back("zip", layered({zipLayer(5, 3, "zip", false)}));
  documents.emplace_back("zip-predicted",
                         layered({zipLayer(5, 3, "delta", true), rawLayer(1, 1, "after", false)}));

  TestLayer masked = rawLayer(3, 3, "masked", true);
  masked.maskData = Bytes(20, 0);
  masked.channels.push_back(rawChannel(-2, Bytes(9, 0x7F)));
  masked.channels.push_back(rawChannel(-3, Bytes(4, 0x20)));
  documents.emplace_back("masks", layered({masked, rawLayer(2, 1, "next", false)}));

  TestLayer alphaLast = rawLayer(2, 2, "alpha-last", false);
  alphaLast.channels.push_back(rawChannel(-1, {0, 0x40, 0x80, 0xFF}));
  documents.emplace_back("alpha-last", layered({alphaLast}));

  // Channel lengths of 0 in the records: read back to back, by position.
  TestDocument positional = layered({rawLayer(2, 2, "p4", true), rawLayer(3, 1, "p3", false)});
  for (TestLayer& layer : positional.layers)
    for (TestChannel& c : layer.channels) c.lengthInRecord = 0;
  documents.emplace_back("positional", positional);

  TestDocument negative = layered({rawLayer(2, 2, "neg", true), rawLayer(1, 1, "b", false)});
  negative.negativeLayerCount = true;
  documents.emplace_back("negative-count", negative);

  TestLayer fiveChannels = rawLayer(2, 1, "five", true);
  fiveChannels.channels.push_back(rawChannel(7, {1, 2}));
  TestLayer oneChannel = layerOf(2, 1, "one", {rawChannel(1, {9, 9})});
  TestLayer overDeclared = rawLayer(1, 1, "declares more", false);
  overDeclared.declaredChannelCount = 5;
  documents.emplace_back("odd-channels", layered({fiveChannels, oneChannel}));
  documents.emplace_back("groups", groups());
  // Three layers of one output name: the last one's file stays.
  documents.emplace_back("same-name", layered({rawLayer(2, 2, "dup", false), rawLayer(1, 3, "dup", true),
                                               rawLayer(3, 1, "dup", false)}));
  for (const KindDocument& kind : kindDocuments()) documents.emplace_back(kind.name, kind.document);
  // Ghostscript's small CMYK profile (5 KiB) fits a seed; the larger default
  // one is read from the system when a document embeds none.
  documents.emplace_back("cmyk-embedded", cmyk(false, readProfile("/usr/share/color/icc/ghostscript/ps_cmyk.icc")));
  documents.emplace_back("cmyk-16", cmyk(true, {}));
  documents.emplace_back("linear-rec2020", linearRec2020());

  TestLayer tagged = rawLayer(2, 2, std::string(40, 'n'), false);
  tagged.taggedBlocks = {'8', 'B', 'I', 'M', 'l', 'u', 'n', 'i', 0, 0, 0, 4, 0, 0, 0, 0};
  tagged.flags = 0x02;
  documents.emplace_back("tagged-hidden", layered({tagged}));

  std::vector<Seed> seeds;
  for (const auto& document : documents)
    seeds.push_back({document.first, document.second.build(), &document.second});
  const Bytes raw = seeds[0].bytes;
  const Bytes packBits = seeds[1].bytes;
  // Records that promise channels the data lacks, and no merged image at all.
  seeds.push_back({"over-declared", layered({overDeclared, oneChannel}).build()});
  seeds.push_back({"no-layers", layered({}).build()});
  seeds.push_back({"cut-in-records", cut(raw, 70)});
  seeds.push_back({"cut-in-channels", cut(raw, raw.size() - 20)});
  seeds.push_back({"cut-packbits", cut(packBits, packBits.size() / 2)});

  bool allAsBuilt = true;
  for (const Seed& seed : seeds) {
    if (!seed.built) continue;
    PsdDocument loaded;
    loaded.loadFromMemory(seed.bytes.data(), seed.bytes.size());
    const std::string mismatch = kindMismatch(*seed.built, loaded);
    if (!mismatch.empty()) {
      std::fprintf(stderr, "seed %s does not load as built: %s\n", seed.name.c_str(), mismatch.c_str());
      allAsBuilt = false;
    }
  }
  if (!allAsBuilt) return 1;

  const std::string dir = argv[1];
  for (size_t i = 0; i < seeds.size(); ++i) {
    const int row = int(i % 4);
    const uint8_t selectors[] = {selector(row, false, false), selector(4 + row, true, i % 2 == 1),
                                 selector(4 + row, i % 2 == 0, false, true)};
    for (uint8_t first : selectors) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "-%02x", first);
      const std::string path = dir + "/" + seeds[i].name + suffix;
      Bytes bytes = {first};
      append(bytes, seeds[i].bytes);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      if (f && std::fclose(f) != 0) ok = false;
      if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
