// One layer's part of a run, shared by the export of a loaded document and
// the streaming export: what is decided from its record before its pixels
// are decoded, and the lines it prints once it is written or not.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/layer_names.h"
#include "app/output_names.h"
#include "psd/psd_document.h"
#include "shape/layer_frame.h"

struct LayerJob {
  int index = 0;
  NameCopy name;
  int width = 0, height = 0, x = 0, y = 0;
  bool hidden = false;
  // The written image's rectangle on the canvas: the layer's unless framed.
  // Under -trim it is the most the trimmed image can take until the
  // pixels are read, and its name is made then when the name holds the
  // position.
  PixelRect file;
  bool trimmed = false;
  bool namedAfterTrim = false;
  bool emptyAfterTrim = false;
  // Why it is passed over on request (-visible); empty: it is not.
  std::string skipped;
  // Decided from the record: the file to write, or why the layer, if it has
  // pixels, cannot be written (empty for a layer of no size).
  std::string outputName;
  std::string notWritten;
  // No earlier layer has this output name, so its file may be put in place
  // as soon as it is written, out of layer order.
  bool firstOfItsName = false;
  // A later layer writes the same name, and the writer writes only the
  // last: this one is decoded and reported, never written.
  bool laterLayerWritesName = false;
  // Known once decoded and written.
  PixelStatus status = PixelStatus::NotReached;
  bool written = false;
  bool unchanged = false;  // written: the file there already held its bytes
  bool committed = false;
  bool pixelsRead = false;
  uint64_t readOrder = 0;  // its place among the layers read
  uint64_t clippedSamples = 0;  // 32-bit colour samples above 1.0
  std::string writeError;
  // What the options did and did not do to the layer's look: lines for
  // standard error, and for the manifest whether its own mask was applied
  // and what its file lacks.
  std::vector<std::string> lookNotes;
  bool maskApplied = false;
  std::vector<std::string> notRendered;
};

// Layers are planned in index order, each once, as `names` wants.
LayerJob planLayer(PsdDocument& document, int index, OutputNames& names,
                   const FrameRequest& frame = FrameRequest());

// Under -trim, once the pixels are read: the file's rectangle and name
// from the trimmed box, or why it cannot be written. False when the layer
// has no pixel with alpha above 0. May run on several threads at once.
bool trimLayer(LayerJob& job, const OutputNames& names, const FrameRequest& frame,
               const uint8_t* rgba);

// Whether the layer gets a file if its pixels can be had.
inline bool wantsPixels(const LayerJob& job) { return !job.outputName.empty(); }

// 0xAARRGGBB words become the bytes red, green, blue, alpha, in place.
void rewriteToRgba(PackedPixel* pixels, uint64_t count);

// What became of one layer, for the manifest.
struct LayerOutcome {
  // kUnchanged: its file already held its bytes and was left alone;
  // kPlanned: -list found it would be written; kSkipped: passed over on
  // request (-visible).
  enum class Status { kWritten, kEmpty, kFailed, kUnchanged, kPlanned, kSkipped };
  Status status = Status::kFailed;
  int x = 0, y = 0, width = 0, height = 0;
  bool hidden = false;
  PixelRect fileRect;      // where the written image lies on the canvas
  std::string file;        // the output name written; empty: none
  int overwrittenBy = -1;  // the later layer whose file of that name replaced it
  std::string reason;      // why it was not written, as standard error says
  bool maskApplied = false;
  std::vector<std::string> notRendered;
};

// The manifest's word for a status: "written", "empty", "unchanged",
// "planned", "skipped" or "failed".
const char* outcomeStatusName(LayerOutcome::Status status);

// What the report has seen so far: the output names written, to say when a
// later layer replaces a file, and, when asked for, every layer's outcome.
struct ReportLog {
  std::map<std::string, int> writtenBy;
  std::vector<LayerOutcome>* outcomes = nullptr;
};

// The layer's report line on `out` and its reasons on `err`, in the order
// the run has always printed them. False when the run must end with
// status 1 because of this layer.
bool reportLayer(const LayerJob& job, ReportLog& log, std::FILE* out, std::FILE* err);

// The line that says the input changed while it was read, naming the
// layers (by index) that may mix old and new content.
void reportInputChanged(const std::string& inputName, const std::vector<int>& layers,
                        std::FILE* err);
