// The report as the command line prints it: one line per layer on standard
// output, exactly as scripts expect them, and every reason and warning on
// standard error, one line each, starting with "quorvex:". Whoever reads
// the report through a pipe sees the run go: the lines are flushed every
// 100 ms, not for each of thousands of small layers.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/run_report.h"

class ReportPrinter : public RunReport {
 public:
  // `inputName`: the document as the reasons name it. With `outcomes`,
  // every outcome is also kept there, in layer order. Without `out`, the
  // report lines go nowhere (-quiet, or data on standard output).
  ReportPrinter(std::FILE* out, std::FILE* err, std::string inputName,
                std::vector<LayerOutcome>* outcomes = nullptr);

  // With several documents in one run: a layer's reasons name its document
  // too.
  void nameDocumentInLayerLines() { layerPrefix_ = inputName_ + ": "; }

  void documentWarning(const std::string& warning) override;
  void layerDone(const LayerOutcome& outcome) override;
  void heldFileNotPlaced(const std::string& error) override;
  void inputChanged(const std::vector<int>& layers) override;

 private:
  static constexpr std::chrono::milliseconds kFlushEvery{100};

  std::FILE* out_;
  std::FILE* err_;
  std::string inputName_;
  std::string layerPrefix_;  // before "layer N" in the reasons
  std::vector<LayerOutcome>* outcomes_;
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
};
