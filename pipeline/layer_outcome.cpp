#include "pipeline/layer_outcome.h"

#include "psd/pixel_budget.h"

namespace {

// True when the file name part of `path` begins with a dot, so that ls does
// not show it: what an empty layer name without a prefix gives (".tga").
bool isHiddenFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return start < path.size() && path[start] == '.';
}

}  // namespace

OutcomeLog::OutcomeLog(const ReadLimits& limits) : limits_(limits) {}

std::string OutcomeLog::missingPixelsReason(PixelStatus status) const {
  switch (status) {
    case PixelStatus::NotReached: return "the file ends before its channel data";
    case PixelStatus::OutsideLayerInfo: return "the layer information ends before its channel data";
    case PixelStatus::InvalidSize: return "its width x height is negative or too large";
    case PixelStatus::OverBudget:
      return "its pixels would pass the memory limit for a document of this size (" +
             pixelBudgetText(limits_) + ")";
    case PixelStatus::OutOfMemory: return "out of memory for its pixels";
    case PixelStatus::Decoded: break;
  }
  return "no pixels";
}

bool OutcomeLog::decide(const LayerJob& job, LayerOutcome* outcome) {
  outcome->index = job.index;
  outcome->name = job.name;
  outcome->x = job.x;
  outcome->y = job.y;
  outcome->width = job.width;
  outcome->height = job.height;
  outcome->hidden = job.hidden;
  outcome->pixelsMissing = job.status != PixelStatus::Decoded;
  outcome->notes = job.lookNotes;
  outcome->maskApplied = job.maskApplied;
  outcome->notRendered = job.notRendered;
  if (!job.skipped.empty()) {
    // As asked: its line as ever, and nothing more.
    outcome->status = LayerOutcome::Status::kSkipped;
    outcome->reason = job.skipped;
    return true;
  }
  if (job.status != PixelStatus::Decoded) {
    outcome->reason = missingPixelsReason(job.status);
    outcome->saysWhyNotWritten = true;
    // A layer without its pixels is missing, even one of no size (a canvas
    // cut off with its header); a group's records make no file.
    return job.groupRecord;
  }
  if (job.width <= 0 || job.height <= 0) {
    outcome->status = LayerOutcome::Status::kEmpty;
    return true;
  }
  if (job.emptyAfterTrim) {
    outcome->status = LayerOutcome::Status::kEmpty;
    outcome->reason = "it is empty after trimming: no pixel has alpha above 0";
    outcome->saysWhyNotWritten = true;
    return true;
  }
  if (!job.notWritten.empty() || !job.written) {
    outcome->reason = job.notWritten.empty() ? job.writeError : job.notWritten;
    outcome->saysWhyNotWritten = true;
    return false;
  }
  // Whether the file was rewritten or already held its bytes (-update) is
  // not the outcome's: a run over an unchanged document says what the run
  // before it said, and changes no file, its manifest included.
  outcome->status = LayerOutcome::Status::kWritten;
  outcome->file = job.outputName;
  outcome->fileRect = job.file;
  outcome->clippedSamples = job.clippedSamples;
  outcome->unnamedDotFile = job.name.text[0] == '\0' && isHiddenFileName(job.outputName);
  auto earlier = writtenBy_.find(job.outputName);
  if (earlier != writtenBy_.end()) {
    outcome->overwrote = earlier->second;
    earlier->second = job.index;
  } else {
    writtenBy_.emplace(job.outputName, job.index);
  }
  return true;
}
