#include "pipeline/run_plan.h"

#include <memory>

#include "pipeline/layer_job.h"
#include "pipeline/layer_outcome.h"
#include "pipeline/stream_export.h"
#include "psd/layer_tree.h"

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

// Whether the masks the run applies to layer `index` can be read, as the
// run finds out before decoding: a group's for its layers (said on its own
// record), the layer's own for its file.
bool planMasks(const PsdDocument& document, int index, const LookPlan& looks, LayerJob& job) {
  const LayerRecord& record = *document.layerRecord(index);
  const LayerLook& look = looks.layers[size_t(index)];
  MaskDecode decode;
  if (isGroupRecord(record)) {
    if (look.ownMask && !document.planMask(index, looks.groupAreas[size_t(index)], &decode)) {
      addNotRendered(job.notRendered, "mask");
      return false;
    }
    return true;
  }
  for (int group : look.groupMasks)
    if (!document.planMask(group, looks.groupAreas[size_t(group)], &decode))
      addNotRendered(job.notRendered, "mask");
  if (!job.written) return false;
  const DocumentArea area{job.x, job.y, int64_t(job.x) + job.width, int64_t(job.y) + job.height};
  if (look.ownMask && !document.planMask(index, area, &decode)) {
    addNotRendered(job.notRendered, "mask");
    return false;
  }
  return true;
}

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
    // What the files lack of the layers' look, as the run says it.
    const LookPlan looks = planLooks(opened, shaping);
    for (int i = 0; i < opened.layerCount(); ++i) {
      LayerJob job = planLayer(opened, i, names, shaping.frame);
      const LayerLook& look = looks.layers[size_t(i)];
      job.lookNotes = look.notes;
      job.notRendered = look.notRendered;
      // Without a store the layer is only passed over, its status (and the
      // pixel budget) as if it had been decoded.
      LayerDecode decode;
      opened.planNextLayer(nullptr, &job.status, &decode);
      job.written = wantsPixels(job) && job.status == PixelStatus::Decoded;
      job.maskApplied = look.ownMask && planMasks(opened, i, looks, job);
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
