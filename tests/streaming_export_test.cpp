// The streaming export against the export of the loaded document: for every
// document, the same standard output, standard error, status and files,
// whatever the number of writers; and memory held to the layers in flight.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "app/export_run.h"
#include "app/layer_report.h"
#include "app/stream_export.h"
#include "kind_documents.h"
#include "test_support.h"

namespace {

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

// -1 writers: the loaded document, one layer after the other.
Outcome run(const ExportCase& setup, int writers) {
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
  if (writers < 0) {
    if (document.loadFromMemory(setup.document.data(), setup.document.size()))
      outcome.allWritten = exportLayers(document, naming, writer, out.get(), err.get(), &layers);
  } else {
    if (document.openFromMemory(setup.document.data(), setup.document.size()))
      outcome.allWritten = streamLayers(document, naming, writer, writers, out.get(), err.get(), &layers);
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
  return all;
}

TEST(StreamingExport, SameOutputAndFilesAsTheLoadedDocument) {
  const std::vector<ExportCase> all = exportCases();
  ASSERT_GT(all.size(), 50u);
  for (const ExportCase& setup : all) {
    SCOPED_TRACE(setup.what);
    const Outcome whole = run(setup, -1);
    for (int writers : {0, 1, 3}) {
      const Outcome streamed = run(setup, writers);
      EXPECT_TRUE(streamed == whole) << writers << " writers\n--- whole:\n"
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

}  // namespace
