// What a run has to say, as one interface: the pipeline never prints. Each
// layer's outcome, in layer order, and the few things said of the run as a
// whole go through a RunReport; the command line's printer turns them into
// the report lines and reasons, -list and the tests collect them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "naming/layer_names.h"
#include "shape/layer_frame.h"

// What became of one layer: what the manifest says of it, and what the
// report line and the reasons say.
struct LayerOutcome {
  // kWritten: its file is in place (under -update, also one that already
  // held its bytes and was left alone); kPlanned: -list found it would be
  // written; kSkipped: passed over on request (-visible).
  enum class Status { kWritten, kEmpty, kFailed, kPlanned, kSkipped };
  Status status = Status::kFailed;
  int index = 0;
  NameCopy name;  // as the report line prints it
  int x = 0, y = 0, width = 0, height = 0;
  bool hidden = false;
  bool pixelsMissing = false;  // no pixels could be had: the FAILED line
  PixelRect fileRect;      // where the written image lies on the canvas
  std::string file;        // the output name written; empty: none
  int overwrittenBy = -1;  // the later layer whose file of that name replaced it
  int overwrote = -1;      // the earlier layer whose file of that name this one replaced
  std::string reason;      // why it was not written, as standard error says
  bool saysWhyNotWritten = false;  // the reason is a line of its own on standard error
  bool unnamedDotFile = false;     // no name: its file begins with a dot, which ls hides
  uint64_t clippedSamples = 0;     // 32-bit colour samples above 1.0
  std::vector<std::string> notes;  // lines on what the options did to its look
  bool maskApplied = false;
  std::vector<std::string> notRendered;
};

// The manifest's word for a status: "written", "empty", "planned",
// "skipped" or "failed".
const char* outcomeStatusName(LayerOutcome::Status status);

class RunReport {
 public:
  virtual ~RunReport() = default;
  // A line about the document that is no failure, such as an embedded
  // profile that could not be used.
  virtual void documentWarning(const std::string& warning) = 0;
  // Each layer once it is done, in layer order.
  virtual void layerDone(const LayerOutcome& outcome) = 0;
  // The file of an earlier layer, held back in case a later layer of its
  // name could not be written, could not be put in place.
  virtual void heldFileNotPlaced(const std::string& error) = 0;
  // The input changed while it was read: `layers` (by index) may mix old
  // and new content.
  virtual void inputChanged(const std::vector<int>& layers) = 0;
};

// Adds `outcome` to `outcomes` (the layers before it, in layer order),
// marking the earlier layer whose file it replaced.
void collectOutcome(std::vector<LayerOutcome>& outcomes, const LayerOutcome& outcome);

// A report that keeps every outcome and says nothing.
class CollectedReport : public RunReport {
 public:
  void documentWarning(const std::string&) override {}
  void layerDone(const LayerOutcome& outcome) override { collectOutcome(outcomes, outcome); }
  void heldFileNotPlaced(const std::string&) override {}
  void inputChanged(const std::vector<int>&) override {}

  std::vector<LayerOutcome> outcomes;
};
