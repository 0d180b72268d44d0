/*
 * Predicts each layer's outcome for a run without writing any file. Reports go to a stream that
 * keeps nothing. With pixels as the source, the layers are decoded through the real streaming path
 * with a writer that accepts every call. Otherwise each layer record is only planned and passed
 * over, and reported as if it had been decoded. In both cases, Written outcomes become Planned.
 */
#include "app/run_plan.h"

#include <cstdio>
#include <memory>

#include "app/stream_export.h"

namespace {

// The plan reports as the run would, into a stream that keeps nothing: the
// outcomes are what it is for.
ssize_t dropBytes(void*, const char*, size_t size) { return ssize_t(size); }

struct CloseStream {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Null when fopencookie fails, and planRun then returns no outcomes at all.
std::unique_ptr<std::FILE, CloseStream> droppingStream() {
  cookie_io_functions_t functions = {};
  functions.write = dropBytes;
  return std::unique_ptr<std::FILE, CloseStream>(fopencookie(nullptr, "w", functions));
}

// Decodes, writes nothing.
class PlanningWriter : public LayerWriter {
 public:
  // Accepting without writing lets streamLayers report the layer as written, which planRun then
  // turns into Planned.
  bool prepare(const std::string&, int, int, const uint8_t*, PreparedLayer*,
               std::string*) override {
    return true;
  }
  bool commit(PreparedLayer&, std::string*) override { return true; }
  std::unique_ptr<LayerBands> startBands(const std::string&, int, int, std::string*) override {
    return std::make_unique<NoBands>();
  }

 private:
  struct NoBands : LayerBands {
    bool writeBand(int, int, const uint8_t*) override { return true; }
    bool finish(PreparedLayer*, std::string*) override { return true; }
  };
};

}  // namespace

// Only trimming makes the file set depend on decoded pixels; the naming options play no part here.
bool filesDependOnPixels(const NamingOptions&, const ShapeRequest& shaping) {
  return shaping.frame.mode == FrameMode::kTrim;
}

std::vector<LayerOutcome> planRun(PsdDocument& opened, const NamingOptions& naming,
                                  const ShapeRequest& shaping, PlanSource source, int writers) {
  std::vector<LayerOutcome> outcomes;
  const auto nowhere = droppingStream();
  if (!nowhere) return outcomes;
  if (source == PlanSource::kPixels) {
    PlanningWriter writer;
    streamLayers(opened, naming, writer, writers, nowhere.get(), nowhere.get(), &outcomes,
                 "the input", shaping);
  } else {
    ReportLog log;
    log.outcomes = &outcomes;
    OutputNames names(opened, naming);
    for (int i = 0; i < opened.layerCount(); ++i) {
      LayerJob job = planLayer(opened, i, names, shaping.frame);
      // Without a store the layer is only passed over, its status (and the
      // pixel budget) as if it had been decoded.
      LayerDecode decode;
      opened.planNextLayer(nullptr, &job.status, &decode);
      // A layer counts as written only when it wants pixels and its status is Decoded, so the
      // report names its file as a real run would.
      job.written = wantsPixels(job) && job.status == PixelStatus::Decoded;
      reportLayer(job, log, nowhere.get(), nowhere.get());
    }
  }
  for (LayerOutcome& outcome : outcomes)
    if (outcome.status == LayerOutcome::Status::kWritten) outcome.status = LayerOutcome::Status::kPlanned;
  return outcomes;
}

std::vector<std::string> filesOf(const std::vector<LayerOutcome>& outcomes) {
  std::vector<std::string> files;
  for (const LayerOutcome& outcome : outcomes)
    if (!outcome.file.empty() && outcome.overwrittenBy < 0) files.push_back(outcome.file);
  return files;
}
