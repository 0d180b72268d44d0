// What the report says of each finished layer, decided in layer order: its
// status, the reason it was not written, and which earlier layer's file it
// replaced.
#pragma once

#include <map>
#include <string>

#include "pipeline/layer_job.h"
#include "pipeline/run_report.h"
#include "psd/read_options.h"

class OutcomeLog {
 public:
  // `limits`: the document's, which the reasons name.
  explicit OutcomeLog(const ReadLimits& limits);

  // The outcome of `job`, the next layer in layer order. False when the run
  // must end with status 1 because of it.
  bool decide(const LayerJob& job, LayerOutcome* outcome);

 private:
  std::string missingPixelsReason(PixelStatus status) const;

  ReadLimits limits_;
  std::map<std::string, int> writtenBy_;  // each output name written, by the last layer to
};
