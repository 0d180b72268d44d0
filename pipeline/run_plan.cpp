#include "pipeline/run_plan.h"

#include <memory>

#include "pipeline/layer_job.h"
#include "pipeline/layer_outcome.h"
#include "pipeline/stream_export.h"

namespace {

// Decodes, writes nothing.
class PlanningWriter : public LayerWriter {
 public:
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

bool filesDependOnPixels(const NamingOptions&, const ShapeRequest& shaping) {
  return shaping.frame.mode == FrameMode::kTrim;
}

std::vector<LayerOutcome> planRun(PsdDocument& opened, const NamingOptions& naming,
                                  const ShapeRequest& shaping, PlanSource source, int writers) {
  CollectedReport report;
  if (source == PlanSource::kPixels) {
    PlanningWriter writer;
    streamLayers(opened, naming, writer, writers, report, shaping);
  } else {
    OutcomeLog log(opened.limits());
    OutputNames names(opened, naming);
    for (int i = 0; i < opened.layerCount(); ++i) {
      LayerJob job = planLayer(opened, i, names, shaping.frame);
      // Without a store the layer is only passed over, its status (and the
      // pixel budget) as if it had been decoded.
      LayerDecode decode;
      opened.planNextLayer(nullptr, &job.status, &decode);
      job.written = wantsPixels(job) && job.status == PixelStatus::Decoded;
      LayerOutcome outcome;
      log.decide(job, &outcome);
      report.layerDone(outcome);
    }
  }
  for (LayerOutcome& outcome : report.outcomes)
    if (outcome.status == LayerOutcome::Status::kWritten) outcome.status = LayerOutcome::Status::kPlanned;
  return std::move(report.outcomes);
}

std::vector<std::string> filesOf(const std::vector<LayerOutcome>& outcomes) {
  std::vector<std::string> files;
  for (const LayerOutcome& outcome : outcomes)
    if (!outcome.file.empty() && outcome.overwrittenBy < 0) files.push_back(outcome.file);
  return files;
}
