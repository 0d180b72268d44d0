// The streaming export against the export of the loaded document: for every
// document, the same standard output, standard error, status and files,
// whatever the number of writers and the rows of a band; and memory held to
// the layers, or the bands, in flight.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/report_printer.h"
#include "kind_documents.h"
#include "naming/layer_names.h"
#include "output/byte_sink.h"
#include "output/layer_writer.h"
#include "output/tga_layout.h"
#include "pipeline/layer_looks.h"
#include "pipeline/loaded_export.h"
#include "pipeline/run_report.h"
#include "pipeline/stream_export.h"
#include "psd/psd_document.h"
#include "test_support.h"

namespace {

// This process's resident memory now, from the kernel's status lines.
long residentKiB() {
  const Bytes status = readFile("/proc/self/status");
  const std::string text(status.begin(), status.end());
  const size_t at = text.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 6);
}

struct Outcome {
  bool allWritten = false;
  std::string out, err;
  std::map<std::string, Bytes> files;
  // What the manifest would say a layer lacks, and what became of it.
  std::vector<std::vector<std::string>> notRendered;
  std::vector<std::string> status;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.allWritten == b.allWritten && a.out == b.out && a.err == b.err && a.files == b.files &&
         a.notRendered == b.notRendered && a.status == b.status;
}

// Every occurrence of `from` in `text` replaced, so that two scratch
// directories read the same.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// How one run is set up: what the document is, the names, what stands in
// the output directory beforehand.
struct ExportCase {
  std::string what;
  Bytes document;
  NamingOptions naming;  // its prefix goes after the scratch directory
  ReadLimits limits;
  std::vector<std::string> directoriesInTheWay;
};

// -1 writers: the loaded document, one layer after the other. With
// `bandRows`, every layer of more rows is written in bands of that many.
Outcome run(const ExportCase& setup, int writers, int bandRows = 0) {
  ScratchDir dir;
  for (const std::string& name : setup.directoriesInTheWay) mkdir(dir.file(name).c_str(), 0755);
  NamingOptions naming = setup.naming;
  naming.prefix = dir.path() + "/" + naming.prefix;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  PsdDocument document;
  document.setLimits(setup.limits);
  FileLayerWriter writer;
  Outcome outcome;
  std::vector<LayerOutcome> layers;
  // A refused document is refused alike both ways.
  ReportPrinter printer(out.get(), err.get(), "the input", &layers);
  if (writers < 0) {
    if (document.loadFromMemory(setup.document.data(), setup.document.size()))
      outcome.allWritten = exportLayers(document, naming, writer, printer);
  } else {
    if (document.openFromMemory(setup.document.data(), setup.document.size()))
      outcome.allWritten = streamLayers(document, naming, writer, writers, printer, ShapeRequest(),
                                        BandRequest{bandRows});
  }
  std::fputs(document.loadErrorText().c_str(), err.get());
  for (const LayerOutcome& layer : layers) {
    outcome.notRendered.push_back(layer.notRendered);
    outcome.status.push_back(outcomeStatusName(layer.status));
  }
  outcome.out = replaced(streamContents(out.get()), dir.path(), "DIR");
  outcome.err = replaced(streamContents(err.get()), dir.path(), "DIR");
  for (const std::string& name : dir.list()) {
    struct stat info;
    const bool directory = stat(dir.file(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    outcome.files[name] = directory ? Bytes{'d', 'i', 'r'} : readFile(dir.file(name));
  }
  return outcome;
}

void add(std::vector<ExportCase>& all, const std::string& what, const Bytes& document,
         const NamingOptions& naming = NamingOptions(), const ReadLimits& limits = ReadLimits(),
         const std::vector<std::string>& directoriesInTheWay = {}) {
  ExportCase c;
  c.what = what;
  c.document = document;
  c.naming = naming;
  c.limits = limits;
  c.directoriesInTheWay = directoriesInTheWay;
  all.push_back(std::move(c));
}

// The same numbers on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t below(uint32_t n) {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) % n);
  }

 private:
  uint64_t state_;
};

// Samples with runs and noise, so that PackBits rows mix repeats and
// literals.
Bytes samplesFor(Random& random, size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = random.below(3) == 0 ? uint8_t(random.below(256)) : uint8_t(i / 5 * 17);
  return out;
}

// One channel of w x h samples of `sampleBytes` each, stored as `code`.
TestChannel storedChannel(int16_t id, const Bytes& samples, int w, int sampleBytes, uint16_t code,
                          int countBytes) {
  if (code == 1) {
    std::vector<Bytes> rows;
    const size_t rowBytes = size_t(w) * size_t(sampleBytes);
    for (size_t at = 0; at < samples.size(); at += rowBytes)
      rows.push_back(packBitsEncodeRow(Bytes(samples.begin() + long(at), samples.begin() + long(at + rowBytes))));
    return packBitsChannel(id, rows, countBytes);
  }
  if (code == 2 || code == 3) {
    if (sampleBytes == 1) return zipChannel(id, samples, w, code == 3);
    if (sampleBytes == 2) {
      std::vector<uint16_t> wide(samples.size() / 2);
      for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint16_t(samples[2 * i] << 8 | samples[2 * i + 1]);
      return zipChannel16(id, wide, w, code == 3);
    }
    std::vector<float> floats(samples.size() / 4);
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(samples[4 * i]) / 200.0f;
    return zipChannel32(id, floats, w, code == 3);
  }
  if (sampleBytes == 4) {
    std::vector<float> floats(samples.size() / 4);
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(samples[4 * i]) / 200.0f;
    return rawChannel(id, bigEndianFloats(floats));
  }
  return rawChannel(id, samples);
}

// Layers of every compression, depth and kind, of sizes that are not a
// multiple of a band, one-row and one-column ones among them; PackBits
// rows that do not take their row counts; layers cut off by the end of the
// file in the middle of their rows.
void addBandCases(std::vector<ExportCase>& all) {
  Random random(18);
  struct Kind {
    const char* name;
    uint16_t mode, depth, version;
    int16_t colours;
  };
  const Kind kinds[] = {{"RGB", 3, 8, 1, 3},      {"RGB 16", 3, 16, 1, 3}, {"RGB 32", 3, 32, 1, 3},
                        {"gray", 1, 8, 1, 1},     {"gray 16", 1, 16, 1, 1}, {"Lab", 9, 8, 1, 3},
                        {"PSB RGB", 3, 8, 2, 3}};
  for (const Kind& kind : kinds) {
    TestDocument doc;
    doc.colorMode = kind.mode;
    doc.depth = kind.depth;
    doc.version = kind.version;
    doc.channels = uint16_t(kind.colours);
    doc.width = 40;
    doc.height = 40;
    doc.layersInLr16 = kind.depth > 8;
    doc.layerBlockKey = kind.depth == 32 ? "Lr32" : "Lr16";
    const int sampleBytes = kind.depth / 8;
    const int sizes[][2] = {{1, 1}, {1, 23}, {17, 1}, {13, 29}, {31, 16}, {7, 40}};
    for (const auto& size : sizes) {
      const int w = size[0], h = size[1];
      std::vector<TestChannel> channels;
      for (int16_t id = -1; id < kind.colours; ++id) {
        const uint16_t code = uint16_t(random.below(4));
        const Bytes samples = samplesFor(random, size_t(w) * size_t(h) * size_t(sampleBytes));
        channels.push_back(storedChannel(id, samples, w, sampleBytes, code, kind.version == 2 ? 4 : 2));
      }
      TestLayer layer = layerWith(w, h, channels, std::to_string(w) + "x" + std::to_string(h));
      layer.left = int32_t(random.below(8)) - 4;
      layer.top = int32_t(random.below(8)) - 4;
      layer.right = layer.left + w;
      layer.bottom = layer.top + h;
      doc.layers.push_back(layer);
    }
    add(all, std::string("bands, ") + kind.name, doc.build());
  }

  // PackBits rows whose packets run past their count, stop short of it,
  // or give more or fewer samples than a row: the samples run on across
  // rows as ever, which bands decoded on their own cannot know.
  const int w = 9, h = 12;
  const Bytes plain = packBitsEncodeRow(ramp(w, 3, 11));
  const std::vector<std::pair<const char*, Bytes>> damaged = {
      {"overrun", Bytes{uint8_t(w + 3), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {"short row", Bytes{3, 9, 8, 7, 6}},
      {"long row", Bytes{0xF0, 77}},
      {"no-op", Bytes{0x80, 0x80}},
  };
  for (const auto& row : damaged) {
    for (int at : {0, 5, h - 1}) {
      std::vector<Bytes> rows(h, plain);
      rows[size_t(at)] = row.second;
      TestDocument doc;
      doc.width = w;
      doc.height = h;
      std::vector<TestChannel> channels = {rawChannel(-1, filled(size_t(w) * h, 255)),
                                           packBitsChannel(0, rows), rawChannel(1, ramp(size_t(w) * h, 0, 1)),
                                           packBitsChannel(2, std::vector<Bytes>(h, plain))};
      // Counts that claim the row's packets are shorter than they are.
      if (row.first == std::string("overrun")) {
        channels[1].bytes[2 + 2 * size_t(at)] = 0;
        channels[1].bytes[3 + 2 * size_t(at)] = 2;
      }
      doc.layers = {layerWith(w, h, channels, "damaged")};
      add(all, std::string("PackBits ") + row.first + " at row " + std::to_string(at), doc.build());
    }
  }

  // Cut off in the middle of the rows: raw and PackBits, the layer last.
  for (uint16_t code : {uint16_t(0), uint16_t(1)}) {
    TestDocument doc;
    doc.width = 30;
    doc.height = 30;
    std::vector<TestChannel> channels;
    for (int16_t id = -1; id < 3; ++id)
      channels.push_back(storedChannel(id, samplesFor(random, 30 * 30), 30, 1, code, 2));
    doc.layers = {plainLayer(1, 2, 3, "first"), layerWith(30, 30, channels, "cut")};
    const Bytes whole = doc.build();
    // The image data after the layers holds a few hundred bytes at most.
    for (size_t cut : {size_t(1400), size_t(2200), size_t(3100)})
      add(all, std::string(code ? "PackBits" : "raw") + " cut at " + std::to_string(cut),
          Bytes(whole.begin(), whole.begin() + long(std::min(cut, whole.size() - 1))));
  }
}

std::vector<ExportCase> exportCases() {
  std::vector<ExportCase> all;
  const Bytes sample = readFile(std::string(QUORVEX_SOURCE_DIR) + "/examples/sample.psd");
  add(all, "sample", sample);
  NamingOptions numbered;
  numbered.layernum = true;
  add(all, "sample, numbered", sample, numbered);
  for (size_t keep : {sample.size() / 2, sample.size() * 3 / 4, sample.size() - 7})
    add(all, "sample cut to " + std::to_string(keep), Bytes(sample.begin(), sample.begin() + long(keep)));
  ReadLimits small;
  small.pixelBudgetBase = 20000;
  small.pixelBudgetPerInputByte = 0;
  add(all, "sample over a small budget", sample, NamingOptions(), small);

  // Huge layers of a tiny file: over the budget, while the small one is not.
  TestDocument overBudget;
  for (int i = 0; i < 4; ++i)
    overBudget.layers.push_back(layerWith(30000, 30000, {codeOnlyChannel(0, 0)}, "huge"));
  overBudget.layers.push_back(plainLayer(1, 2, 3, "small"));
  add(all, "over budget", overBudget.build());

  // Three layers of one output name, and one whose name is a directory.
  TestDocument names;
  names.layers = {plainLayer(1, 1, 1, "a b"), plainLayer(2, 2, 2, "a.b"), plainLayer(3, 3, 3, "c"),
                  plainLayer(4, 4, 4, "a_b"), plainLayer(5, 5, 5, "")};
  add(all, "duplicate names", names.build());
  add(all, "a directory in the way", names.build(), NamingOptions(), ReadLimits(), {"c.tga"});
  NamingOptions missing;
  missing.prefix = "missing/";
  add(all, "missing directory", names.build(), missing);
  NamingOptions longPrefix;
  longPrefix.prefix = std::string(250, 'p');
  add(all, "names too long", names.build(), longPrefix);

  // Too wide for a TGA between two that are written.
  TestDocument wide;
  wide.version = 2;
  wide.layers = {plainLayer(1, 2, 3, "left"),
                 layerWith(70000, 1, {rawChannel(0, Bytes(70000, 9))}, "wide"),
                 plainLayer(4, 5, 6, "right")};
  add(all, "too wide", wide.build());

  for (const KindDocument& kind : kindDocuments()) add(all, kind.name, kind.document.build());
  // A profile that cannot be read: one warning line either way.
  for (uint16_t mode : {uint16_t(3), uint16_t(4)}) {
    TestDocument unreadable;
    unreadable.colorMode = mode;
    unreadable.channels = mode == 4 ? 4 : 3;
    unreadable.depth = mode == 3 ? 32 : 8;
    unreadable.layersInLr16 = mode == 3;
    unreadable.layerBlockKey = "Lr32";
    const Bytes samples = mode == 3 ? bigEndianFloats({0.5f, 2.0f}) : Bytes{10, 200};
    unreadable.layers = {layerWith(2, 1, {rawChannel(0, samples), rawChannel(1, samples), rawChannel(2, samples)})};
    unreadable.imageResources = imageResource(1039, Bytes(40, 0x5A));
    add(all, mode == 3 ? "32 bits, unreadable profile" : "CMYK, unreadable profile", unreadable.build());
  }
  for (const std::string& name : listDirectory(QUORVEX_CORPUS_DIR)) {
    if (name.find(".ps") == std::string::npos) continue;
    add(all, name, readFile(std::string(QUORVEX_CORPUS_DIR) + "/" + name));
  }
  addBandCases(all);
  return all;
}

TEST(StreamingExport, SameOutputAndFilesAsTheLoadedDocument) {
  const std::vector<ExportCase> all = exportCases();
  ASSERT_GT(all.size(), 50u);
  for (const ExportCase& setup : all) {
    SCOPED_TRACE(setup.what);
    const Outcome whole = run(setup, -1);
    // Bands of one row, and of a few rows, on no writer and on several.
    const int ways[][2] = {{0, 0}, {1, 0}, {3, 0}, {3, 1}, {0, 5}, {2, 3}};
    for (const auto& way : ways) {
      const Outcome streamed = run(setup, way[0], way[1]);
      EXPECT_TRUE(streamed == whole) << way[0] << " writers, bands of " << way[1]
                                     << " rows\n--- whole:\n"
                                     << whole.out << whole.err << "--- streamed:\n"
                                     << streamed.out << streamed.err;
    }
  }
}

TEST(StreamingExport, MemoryHoldsTheLayersInFlightNotTheDocument) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory would hide what is measured";
#endif
  // 48 layers of 1024 x 1024 of one colour each: 192 MiB of buffers in all,
  // 4 MiB the largest.
  constexpr int kSide = 1024;
  TestDocument doc;
  doc.width = kSide;
  doc.height = kSide;
  const Bytes row = packBitsEncodeRow(Bytes(kSide, 0x40));
  for (int i = 0; i < 48; ++i) {
    std::vector<TestChannel> channels;
    for (int16_t id = -1; id < 3; ++id) {
      TestChannel c = packBitsChannel(id, std::vector<Bytes>(kSide, row));
      channels.push_back(c);
    }
    doc.layers.push_back(layerWith(kSide, kSide, channels, "layer" + std::to_string(i)));
  }
  ScratchDir dir;
  writeFile(dir.file("deep.psd"), doc.build());
  const RunResult run = runQuorvex({"deep.psd"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.list().size(), 49u);
  // A layer buffer per writer (one per core) and one more, and the program
  // itself; the sum would be 192 MiB.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  const long largestKiB = long(kSide) * kSide * 4 / 1024;
  EXPECT_LT(run.peakKiB, (CPU_COUNT(&cores) + 2) * largestKiB + 32 * 1024) << run.peakKiB << " KiB";
}

// Bands as they come, each encoded as a file's band is: every row of the
// layer exactly once.
class BandCountingWriter : public LayerWriter {
 public:
  bool prepare(const std::string&, int, int, const uint8_t*, PreparedLayer*,
               std::string* error) override {
    *error = "not in bands";
    return false;
  }
  bool commit(PreparedLayer&, std::string*) override { return true; }
  std::unique_ptr<LayerBands> startBands(const std::string&, int width, int height,
                                         std::string*) override {
    return std::make_unique<Counting>(width, height);
  }

 private:
  struct Discard : ByteSink {
    bool append(const void*, size_t n) override {
      bytes += n;
      return true;
    }
    uint64_t bytes = 0;
  };
  struct Counting : LayerBands {
    Counting(int w, int h) : width(w), seen(size_t(h), 0) {}
    bool writeBand(int firstRow, int rows, const uint8_t* rgba) override {
      Discard sink;
      if (!encodeTgaRows(width, rows, rgba, sink) || sink.bytes != 4 * uint64_t(width) * rows)
        return false;
      std::lock_guard<std::mutex> lock(mutex);
      for (int y = firstRow; y < firstRow + rows; ++y) ++seen[size_t(y)];
      return true;
    }
    bool finish(PreparedLayer*, std::string* error) override {
      for (int count : seen)
        if (count != 1) {
          *error = "a row not written once";
          return false;
        }
      return true;
    }
    int width;
    std::mutex mutex;
    std::vector<int> seen;
  };
};

TEST(StreamingExport, LayersPastTwoGibibytesAreWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "2.2 GiB of pixels take too long under a sanitizer";
#endif
  // 33000 x 17000: more pixels than the TGA writer can be given at once.
  constexpr int kWidth = 33000, kHeight = 17000;
  TestDocument doc;
  doc.version = 2;
  doc.width = kWidth;
  doc.height = kHeight;
  std::vector<TestChannel> channels;
  for (int16_t id = -1; id < 3; ++id) {
    const Bytes row = packBitsEncodeRow(Bytes(kWidth, uint8_t(0x50 + id)));
    channels.push_back(packBitsChannel(id, std::vector<Bytes>(kHeight, row), 4));
  }
  doc.layers = {layerWith(kWidth, kHeight, channels, "wide")};
  const Bytes document = doc.build();
  PsdDocument opened;
  ASSERT_TRUE(opened.openFromMemory(document.data(), document.size()));
  BandCountingWriter writer;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  std::vector<LayerOutcome> outcomes;
  ReportPrinter printer(out.get(), err.get(), "the input", &outcomes);
  EXPECT_TRUE(streamLayers(opened, NamingOptions(), writer, 4, printer));
  EXPECT_EQ(streamContents(err.get()), "");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].status, LayerOutcome::Status::kWritten);
}

TEST(StreamingExport, ALayerOfAGigabyteInAFewMegabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory would hide what is measured";
#endif
  // 16000 x 16000, PackBits: 977 MiB of pixels from a 32 MB file. Its
  // bands are written side by side, a few MiB each.
  constexpr int kSide = 16000;
  ScratchDir dir;
  {
    TestDocument doc;
    doc.width = kSide;
    doc.height = kSide;
    std::vector<TestChannel> channels;
    for (int16_t id = -1; id < 3; ++id) {
      const Bytes row = packBitsEncodeRow(Bytes(kSide, uint8_t(0x30 + id)));
      channels.push_back(packBitsChannel(id, std::vector<Bytes>(kSide, row)));
    }
    doc.layers = {layerWith(kSide, kSide, channels, "matte")};
    writeFile(dir.file("matte.psd"), doc.build());
  }
  // A child's peak counts what it was forked with: this process's memory
  // goes back first.
  malloc_trim(0);
  const long parentKiB = residentKiB();
  const RunResult run = runQuorvex({"matte.psd"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  struct stat info;
  ASSERT_EQ(stat(dir.file("matte.tga").c_str(), &info), 0);
  EXPECT_EQ(uint64_t(info.st_size), 18 + uint64_t(4) * kSide * kSide);
  // Its first and last pixels, blue green red alpha.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> tga(std::fopen(dir.file("matte.tga").c_str(), "rb"),
                                                           std::fclose);
  ASSERT_TRUE(tga);
  uint8_t pixel[4] = {};
  for (long at : {18L, long(info.st_size) - 4}) {
    ASSERT_EQ(std::fseek(tga.get(), at, SEEK_SET), 0);
    ASSERT_EQ(std::fread(pixel, 1, 4, tga.get()), 4u);
    EXPECT_EQ(Bytes(pixel, pixel + 4), (Bytes{0x32, 0x31, 0x30, 0x2F}));
  }
  std::remove(dir.file("matte.tga").c_str());
  EXPECT_LT(run.peakKiB, 64 * 1024) << run.peakKiB << " KiB, forked from " << parentKiB << " KiB";
}

}  // namespace
