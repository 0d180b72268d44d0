// The one step that keeps layer order: each finished layer is reported
// once every layer before it is, its file put in place first. Of layers of
// one output name the later file is the one that stays, and when only the
// last is written, an earlier one is held back in case the last cannot be.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "output/layer_writer.h"
#include "pipeline/layer_job.h"
#include "pipeline/layer_outcome.h"
#include "pipeline/run_report.h"

class OrderedCommit {
 public:
  OrderedCommit(LayerWriter& writer, RunReport& report, const ReadLimits& limits)
      : writer_(writer), report_(report), log_(limits) {}

  // On the layer's writer thread: a layer no earlier layer shares its name
  // with is put in place at once, out of layer order.
  void commitFirstOfName(LayerJob& job, PreparedLayer& prepared);
  // Reports every finished layer whose turn has come, putting its file in
  // place first.
  void finish(std::unique_ptr<LayerJob> job, PreparedLayer prepared);

  // Once every layer is finished: false when the run must end with status
  // 1; each layer decoded and its place among the layers read, in layer
  // order.
  bool allWritten();
  std::vector<std::pair<int, uint64_t>> layersRead();
  // Whether the first `count` layers are reported; waiting for it.
  bool reportedAll(int count);
  void waitUntilReported(int count);

 private:
  struct Finished {
    std::unique_ptr<LayerJob> job;
    PreparedLayer prepared;
  };

  LayerWriter& writer_;
  RunReport& report_;
  std::mutex mutex_;
  std::condition_variable reported_;
  OutcomeLog log_;
  std::map<int, Finished> finished_;
  // By output name: the file of an earlier layer whose name a later layer
  // writes, when only the last is to be written.
  std::map<std::string, PreparedLayer> heldBack_;
  int nextToReport_ = 0;
  std::vector<std::pair<int, uint64_t>> layersRead_;
  bool allWritten_ = true;
};
