// libFuzzer target. The first byte of the input says how the run is made,
// the rest is the document:
//   bits 0-2  a command line of the options table below (naming options,
//             prefix, -manifest, input name), parsed as main() parses it
//   bit 3     the streaming export also with 2 writer threads, each layer
//             of more than 2 rows written in bands of 2
//   bit 4     the document read from a file (load, open) instead of memory;
//             the streamed runs then read every layer through channel
//             windows, the loaded one small layers in one read
//   bit 5     -visible -unique -utf8names -groups before that command line
// Each run loads the document and exports every layer into memory, as the
// command line would write them; opens it again and streams it on the
// calling thread, which must print and write exactly the same; and, with a
// manifest asked for, checks that the manifest is JSON describing the run.
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cli/report_printer.h"
#include "pipeline/layer_job.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "pipeline/stream_export.h"
#include "fuzz/memory_layer_writer.h"
#include "psd/psd_document.h"
#include "shape/alpha_bleed.h"

namespace {

// Each pixel of the budget costs time in this instrumented build, three
// exports a run: a 33 MiB canvas from a 299-byte file took 20 s, which
// libFuzzer takes for a hang. A budget of 1 MiB and 256 bytes a byte of
// input (3 MiB at the longest input) keeps every input near a second; it
// still grows with the file, so work growing faster than the file shows as
// a timeout.
ReadLimits fuzzLimits(bool windowsOnly = false) {
  ReadLimits limits;
  limits.pixelBudgetBase = uint64_t{1} << 20;
  limits.pixelBudgetPerInputByte = 256;
  // With a file, the streamed runs read every layer through channel windows,
  // the loaded one small layers in one read: both ways must agree.
  if (windowsOnly) limits.layerReadAtOnceBytes = 0;
  return limits;
}

// The manifest and the second, streaming export are linear in the layers,
// but under the sanitizers documents of thousands of layers would starve
// the rest; what they check is all there in a few hundred.
constexpr int kManifestLayers = 512;
constexpr int kStreamedLayers = 1024;

// Command lines as a user would type them, without the program name. The
// last two have names that are not UTF-8, for the manifest's text.
const std::vector<const char*> kOptionRows[8] = {
    {"in.psd"},
    {"-layernum", "in.psd", "p_"},
    {"-srgb", "-metatofn", "in.psd"},
    {"-metatofn", "-layernum", "-cmykprofile", "/nonexistent/cmyk.icc", "in.psd", "out/"},
    {"-manifest", "m.json", "in.psd"},
    {"-layernum", "-manifest", "m.json", "in.psd", "p/"},
    {"-manifest", "m.json", "-metatofn", "--", "-in\xff.psd", "dir/x-"},
    {"-manifest", "-", "-metatofn", "-layernum", "caf\xc3\xa9.psd", "\xe2\x82"},
};

struct Selector {
  CommandLine line;
  NamingOptions naming;
  bool wantsManifest = false;
  bool threads = false;
  bool throughFile = false;
  // Streamed once more with every step that changes a layer's pixels.
  bool shaped = false;
  ShapeRequest shaping;
};

Selector selectorOf(uint8_t byte) {
  Selector selector;
  std::vector<const char*> argv = {"quorvex"};
  if (byte & 32) argv.insert(argv.end(), {"-visible", "-unique", "-utf8names", "-groups"});
  const std::vector<const char*>& row = kOptionRows[byte & 7];
  argv.insert(argv.end(), row.begin(), row.end());
  selector.line = parseCommandLine(int(argv.size()), argv.data());
  // Every row is a run; anything else is the parser gone wrong.
  if (selector.line.action != CommandAction::Run || selector.line.inputs.size() != 1) std::abort();
  selector.naming = selector.line.naming();
  selector.wantsManifest = !selector.line.manifestPath.empty();
  selector.threads = (byte & 8) != 0;
  selector.throughFile = (byte & 16) != 0;
  selector.shaped = (byte & 64) != 0;
  selector.shaping.masks = selector.shaping.opacity = selector.shaping.clip = true;
  // The canvas, padded and bled a little, or the trimmed layer, padded and
  // bled all the way.
  const bool canvas = (byte & 128) != 0;
  selector.shaping.frame.mode = canvas ? FrameMode::kCanvas : FrameMode::kTrim;
  selector.shaping.frame.pad = canvas ? 1 : 3;
  selector.shaping.frame.bleedRounds = canvas ? 2 : kBleedAll;
  return selector;
}

// One file per fuzzing process, rewritten for each input that is read from
// a file, and removed at exit.
class InputFile {
 public:
  InputFile() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path_ = std::string(dir) + "/quorvex-fuzz-XXXXXX";
    fd_ = mkstemp(&path_[0]);
    if (fd_ < 0) std::abort();
  }
  ~InputFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const char* hold(const uint8_t* data, size_t size) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t wrote = pwrite(fd_, data + done, size - done, off_t(done));
      if (wrote <= 0) std::abort();
      done += size_t(wrote);
    }
    return path_.c_str();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// What a document is read from: the input's bytes, or the file holding them.
struct Source {
  const uint8_t* data;
  size_t size;
  const char* path;  // null: from memory
};

// The colour options of the selected command line, as main() sets them.
ColourOptions colourOptionsOf(const CommandLine& line) {
  ColourOptions options;
  options.cmykProfilePath = line.cmykProfilePath;
  options.convertToSrgb = line.srgb;
  return options;
}

bool loadFrom(PsdDocument& document, const Source& source, const CommandLine& line) {
  document.setLimits(fuzzLimits());
  document.setColourOptions(colourOptionsOf(line));
  return source.path ? document.load(source.path) : document.loadFromMemory(source.data, source.size);
}

bool openFrom(PsdDocument& document, const Source& source, const CommandLine& line) {
  document.setLimits(fuzzLimits(source.path != nullptr));
  document.setColourOptions(colourOptionsOf(line));
  return source.path ? document.open(source.path) : document.openFromMemory(source.data, source.size);
}

// A FILE whose text stays in memory, for the report and the reasons.
class CapturedStream {
 public:
  CapturedStream() : file_(open_memstream(&buffer_, &size_)) {
    if (!file_) std::abort();
  }
  ~CapturedStream() {
    std::fclose(file_);
    std::free(buffer_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  std::string text() {
    if (std::fflush(file_) != 0) std::abort();
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// Everything a run leaves behind.
struct RunResult {
  bool allWritten = false;
  std::string out, err;
  std::vector<WrittenLayer> written;
  std::vector<LayerOutcome> outcomes;
  std::string manifest;
};

bool sameLayer(const WrittenLayer& a, const WrittenLayer& b) {
  return a.name == b.name && a.width == b.width && a.height == b.height && a.digest == b.digest;
}

bool sameOutcome(const LayerOutcome& a, const LayerOutcome& b) {
  return a.status == b.status && a.x == b.x && a.y == b.y && a.width == b.width &&
         a.height == b.height && a.hidden == b.hidden && a.file == b.file &&
         a.overwrittenBy == b.overwrittenBy && a.reason == b.reason;
}

bool sameWrites(const std::vector<WrittenLayer>& a, const std::vector<WrittenLayer>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameLayer(a[i], b[i])) return false;
  return true;
}

// Writers put the first layer of each name in place as soon as it is
// written, so only the writes of each one name keep their order.
std::map<std::string, std::vector<WrittenLayer>> writesByName(const std::vector<WrittenLayer>& all) {
  std::map<std::string, std::vector<WrittenLayer>> byName;
  for (const WrittenLayer& layer : all) byName[layer.name].push_back(layer);
  return byName;
}

bool sameWritesOfEachName(const std::vector<WrittenLayer>& a, const std::vector<WrittenLayer>& b) {
  const auto byNameA = writesByName(a), byNameB = writesByName(b);
  if (byNameA.size() != byNameB.size()) return false;
  for (auto itA = byNameA.begin(), itB = byNameB.begin(); itA != byNameA.end(); ++itA, ++itB)
    if (itA->first != itB->first || !sameWrites(itA->second, itB->second)) return false;
  return true;
}

// The two runs printed, reported and described the same.
bool sameReport(const RunResult& a, const RunResult& b) {
  if (a.allWritten != b.allWritten || a.out != b.out || a.err != b.err || a.manifest != b.manifest ||
      a.outcomes.size() != b.outcomes.size())
    return false;
  for (size_t i = 0; i < a.outcomes.size(); ++i)
    if (!sameOutcome(a.outcomes[i], b.outcomes[i])) return false;
  return true;
}

// The manifest is one JSON object with a layer object per outcome, each
// saying what the outcome says, and each layer's parent a group after it.
void checkManifest(const std::string& text, const PsdDocument& document,
                   const std::vector<LayerOutcome>& outcomes) {
  using Json = nlohmann::json;
  const Json manifest = Json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) std::abort();
  const auto layers = manifest.find("layers");
  const auto error = manifest.find("error");
  if (layers == manifest.end() || !layers->is_array() || error == manifest.end()) std::abort();
  const bool loaded = document.loadStatus() == LoadStatus::Ok;
  if (error->is_null() != loaded) std::abort();
  const size_t count = loaded ? size_t(document.layerCount()) : 0;
  if (layers->size() != count || (loaded && outcomes.size() != count)) std::abort();
  for (size_t i = 0; i < count; ++i) {
    const Json& layer = (*layers)[i];
    const LayerOutcome& outcome = outcomes[i];
    if (!layer.is_object() || layer.value("index", -1) != int(i) ||
        layer.value("status", "") != outcomeStatusName(outcome.status) ||
        layer.value("file", Json()).is_null() != outcome.file.empty())
      std::abort();
    const Json parent = layer.value("parent", Json());
    if (parent.is_null()) continue;
    if (!parent.is_number_integer()) std::abort();
    const int64_t group = parent.get<int64_t>();
    if (group <= int64_t(i) || group >= int64_t(count) ||
        (*layers)[size_t(group)].value("kind", "") != "group")
      std::abort();
  }
}

// One export into memory, `run` being the loaded or the streaming export.
template <typename Export>
RunResult captured(Export run) {
  RunResult result;
  CapturedStream out, err;
  MemoryLayerWriter writer;
  result.allWritten = run(writer, out.get(), err.get(), &result.outcomes);
  if (writer.badEncodings != 0) std::abort();
  result.out = out.text();
  result.err = err.text();
  result.written = std::move(writer.written);
  return result;
}

RunResult exportLoaded(PsdDocument& document, const Selector& selector) {
  return captured([&](MemoryLayerWriter& writer, std::FILE* out, std::FILE* err,
                      std::vector<LayerOutcome>* outcomes) {
    ReportPrinter printer(out, err, "the input", selector.wantsManifest ? outcomes : nullptr);
    return exportLayers(document, selector.naming, writer, printer);
  });
}

RunResult streamOpened(PsdDocument& opened, const Selector& selector, int writers,
                       const ShapeRequest& shaping = ShapeRequest(), int bandRows = 0) {
  return captured([&](MemoryLayerWriter& writer, std::FILE* out, std::FILE* err,
                      std::vector<LayerOutcome>* outcomes) {
    ReportPrinter printer(out, err, "the input", selector.wantsManifest ? outcomes : nullptr);
    return streamLayers(opened, selector.naming, writer, writers, printer, shaping,
                        BandRequest{bandRows});
  });
}

void describe(RunResult& result, const PsdDocument& document, const Selector& selector) {
  if (!selector.wantsManifest || document.layerCount() > kManifestLayers) return;
  result.manifest = manifestText(selector.line.inputs.front(), document, result.outcomes);
  checkManifest(result.manifest, document, result.outcomes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Selector selector = selectorOf(data[0]);
  static InputFile file;
  const Source source = {data + 1, size - 1,
                         selector.throughFile ? file.hold(data + 1, size - 1) : nullptr};

  PsdDocument document;
  const bool loaded = loadFrom(document, source, selector.line);
  PsdDocument opened;
  // open() reads everything load() reads but the pixels.
  if (openFrom(opened, source, selector.line) != loaded || opened.loadStatus() != document.loadStatus() ||
      opened.loadErrorText() != document.loadErrorText() ||
      opened.layerCount() != document.layerCount())
    std::abort();
  if (!loaded) {
    if (document.layerCount() != 0) std::abort();
    RunResult failed;
    describe(failed, document, selector);
    return 0;
  }
  // A layer has a buffer exactly when it says it was decoded.
  for (int i = 0; i < document.layerCount(); ++i) {
    int w = 0, h = 0, x = 0, y = 0;
    const bool hasPixels = document.layerPixels(i, w, h, x, y) != nullptr;
    if (hasPixels != (document.layerPixelStatus(i) == PixelStatus::Decoded)) std::abort();
  }
  RunResult whole = exportLoaded(document, selector);
  if (selector.wantsManifest && whole.outcomes.size() != size_t(document.layerCount())) std::abort();
  describe(whole, document, selector);

  // On the calling thread, repeatable: the very same writes, in order.
  if (document.layerCount() > kStreamedLayers) return 0;
  RunResult streamed = streamOpened(opened, selector, 0);
  describe(streamed, opened, selector);
  if (!sameReport(whole, streamed) || !sameWrites(whole.written, streamed.written)) std::abort();
  if (selector.shaped) {
    // Shaped, the layers come out the same on the calling thread and on two
    // writers in bands of 3 rows.
    PsdDocument one, two;
    if (!openFrom(one, source, selector.line) || !openFrom(two, source, selector.line)) std::abort();
    RunResult alone = streamOpened(one, selector, 0, selector.shaping);
    describe(alone, one, selector);
    RunResult beside = streamOpened(two, selector, 2, selector.shaping, 3);
    describe(beside, two, selector);
    if (!sameReport(alone, beside) || !sameWritesOfEachName(alone.written, beside.written))
      std::abort();
  }
  if (!selector.threads) return 0;

  PsdDocument again;
  if (!openFrom(again, source, selector.line)) std::abort();
  RunResult threaded = streamOpened(again, selector, 2, ShapeRequest(), 2);
  describe(threaded, again, selector);
  if (!sameReport(whole, threaded) || !sameWritesOfEachName(whole.written, threaded.written))
    std::abort();
  return 0;
}
