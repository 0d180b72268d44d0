#include "app/layer_report.h"


namespace {

// The TGA header holds 16 bits a side.
constexpr int kMaxTgaSide = 65535;

const char* missingPixelsReason(PixelStatus status) {
  switch (status) {
    case PixelStatus::NotReached: return "the file ends before its channel data";
    case PixelStatus::OutsideLayerInfo: return "the layer information ends before its channel data";
    case PixelStatus::InvalidSize: return "its width x height is negative or too large";
    case PixelStatus::OverBudget:
      return "its pixels would pass the memory limit for a document of this size "
             "(256 MiB + 2048 bytes per byte of the file)";
    case PixelStatus::OutOfMemory: return "out of memory for its pixels";
    case PixelStatus::Decoded: break;
  }
  return "no pixels";
}

// True when the file name part of `path` begins with a dot, so that ls does
// not show it: what an empty layer name without a prefix gives (".tga").
bool isHiddenFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return start < path.size() && path[start] == '.';
}

}  // namespace

namespace {

// Why an image of the rectangle's size cannot be written, or empty.
std::string sizeProblem(const PixelRect& rect) {
  char reason[160];
  if (rect.width > kMaxTgaSide || rect.height > kMaxTgaSide) {
    std::snprintf(reason, sizeof reason, "%lldx%lld is too large for a TGA file (at most %d a side)",
                  static_cast<long long>(rect.width), static_cast<long long>(rect.height), kMaxTgaSide);
    return reason;
  }
  return std::string();
}

// The output name for a file at the rectangle's place, or why there is none.
void nameFile(LayerJob& job, LayerFileName file) {
  job.notWritten = std::move(file.refused);
  job.outputName = std::move(file.path);
}

}  // namespace

LayerJob planLayer(PsdDocument& document, int index, OutputNames& names,
                   const FrameRequest& frame) {
  LayerJob job;
  job.index = index;
  job.name = copyLayerName(document.layerRecord(index)->name);
  document.layerPixels(index, job.width, job.height, job.x, job.y);
  job.hidden = document.isLayerHidden(index);
  const PixelRect layer = {job.x, job.y, job.width, job.height};
  job.file = layer;
  job.skipped = names.skipReason(index);
  if (!job.skipped.empty() || job.width <= 0 || job.height <= 0) return job;
  // Under -trim the layer itself is the most a trimmed box can be.
  job.trimmed = frame.mode == FrameMode::kTrim;
  job.file = writtenRect(job.trimmed ? FrameMode::kLayer : frame.mode, layer, document.width,
                         document.height, layer, frame.pad);
  // The layer is decoded whole before it is framed, so its own size counts
  // as well.
  job.notWritten = sizeProblem(layer);
  if (job.notWritten.empty()) job.notWritten = sizeProblem(job.file);
  if (!job.notWritten.empty()) return job;
  job.namedAfterTrim = job.trimmed && names.namesHoldPositions();
  // A name made after trimming holds the layer's index, so it is this
  // layer's alone: it is not taken from the others now.
  nameFile(job, job.namedAfterTrim ? names.nameAt(index, int(job.file.left), int(job.file.top))
                                   : names.fileOf(index, int(job.file.left), int(job.file.top)));
  return job;
}

bool trimLayer(LayerJob& job, const OutputNames& names, const FrameRequest& frame,
               const uint8_t* rgba) {
  const PixelRect layer = {job.x, job.y, job.width, job.height};
  PixelRect box;
  if (!opaqueBounds(rgba, layer, &box)) {
    job.emptyAfterTrim = true;
    return false;
  }
  job.file = writtenRect(FrameMode::kTrim, layer, 0, 0, box, frame.pad);
  if (job.namedAfterTrim)
    nameFile(job, names.nameAt(job.index, int(job.file.left), int(job.file.top)));
  return true;
}

// On a little-endian host this swaps the first and third byte of each word,
// on a big-endian one it rotates by a byte; done on whole words so the loop
// vectorizes.
void rewriteToRgba(PackedPixel* pixels, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t w = pixels[i];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    pixels[i] = (w << 8) | (w >> 24);
#else
    pixels[i] = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
#endif
  }
}

bool reportLayer(const LayerJob& job, ReportLog& log, std::FILE* out, std::FILE* err) {
  const int i = job.index;
  const char* name = job.name.text;
  LayerOutcome outcome;
  outcome.x = job.x;
  outcome.y = job.y;
  outcome.width = job.width;
  outcome.height = job.height;
  outcome.hidden = job.hidden;
  bool ok = true;
  if (!job.skipped.empty()) {
    // As asked: its line as ever, and nothing more.
    if (job.status != PixelStatus::Decoded) {
      std::fprintf(out, "Layer %i: FAILED (%s)\n", i, name);
    } else {
      std::fprintf(out, "Layer %i: \"%s\", width:%d, height:%d, x:%d, y:%d%s\n", i, name,
                   job.width, job.height, job.x, job.y, job.hidden ? ", HIDDEN" : "");
    }
    outcome.status = LayerOutcome::Status::kSkipped;
    outcome.reason = job.skipped;
  } else if (job.status != PixelStatus::Decoded) {
    std::fprintf(out, "Layer %i: FAILED (%s)\n", i, name);
    outcome.reason = missingPixelsReason(job.status);
    std::fprintf(err, "quorvex: layer %d (\"%s\") not written: %s\n", i, name, outcome.reason.c_str());
    ok = job.status != PixelStatus::OverBudget;
  } else {
    std::fprintf(out, "Layer %i: \"%s\", width:%d, height:%d, x:%d, y:%d%s\n", i, name,
                 job.width, job.height, job.x, job.y, job.hidden ? ", HIDDEN" : "");
    if (job.width <= 0 || job.height <= 0) {
      outcome.status = LayerOutcome::Status::kEmpty;
    } else if (job.emptyAfterTrim) {
      outcome.status = LayerOutcome::Status::kEmpty;
      outcome.reason = "it is empty after trimming: no pixel has alpha above 0";
      std::fprintf(err, "quorvex: layer %d (\"%s\") not written: %s\n", i, name,
                   outcome.reason.c_str());
    } else if (!job.notWritten.empty() || !job.written) {
      outcome.reason = job.notWritten.empty() ? job.writeError : job.notWritten;
      std::fprintf(err, "quorvex: layer %d (\"%s\") not written: %s\n", i, name,
                   outcome.reason.c_str());
      ok = false;
    } else {
      outcome.status =
          job.unchanged ? LayerOutcome::Status::kUnchanged : LayerOutcome::Status::kWritten;
      outcome.file = job.outputName;
      outcome.fileRect = job.file;
      if (job.clippedSamples > 0) {
        std::fprintf(err,
                     "quorvex: layer %d (\"%s\"): %llu colour samples above 1.0 clipped to 1.0 (an "
                     "8-bit TGA file cannot hold them)\n",
                     i, name, static_cast<unsigned long long>(job.clippedSamples));
      }
      if (name[0] == '\0' && isHiddenFileName(job.outputName)) {
        std::fprintf(err,
                     "quorvex: layer %d has no name: written as %s, which ls shows only with -a\n", i,
                     job.outputName.c_str());
      }
      auto earlier = log.writtenBy.find(job.outputName);
      if (earlier != log.writtenBy.end()) {
        std::fprintf(err, "quorvex: layer %d (\"%s\") overwrote %s, written by layer %d\n", i, name,
                     job.outputName.c_str(), earlier->second);
        if (log.outcomes && size_t(earlier->second) < log.outcomes->size())
          (*log.outcomes)[size_t(earlier->second)].overwrittenBy = i;
        earlier->second = i;
      } else {
        log.writtenBy.emplace(job.outputName, i);
      }
    }
  }
  for (const std::string& note : job.lookNotes)
    std::fprintf(err, "quorvex: layer %d (\"%s\"): %s\n", i, name, note.c_str());
  outcome.maskApplied = job.maskApplied;
  outcome.notRendered = job.notRendered;
  if (log.outcomes) log.outcomes->push_back(std::move(outcome));
  return ok;
}

void reportInputChanged(const std::string& inputName, const std::vector<int>& layers,
                        std::FILE* err) {
  if (layers.empty()) {
    std::fprintf(err,
                 "quorvex: %s changed while it was being read; no layer's pixels mix old and new "
                 "content\n",
                 inputName.c_str());
    return;
  }
  // Runs of indices as ranges: a rewrite mid-run touches every layer after it.
  std::string list;
  for (size_t i = 0; i < layers.size();) {
    size_t j = i;
    while (j + 1 < layers.size() && layers[j + 1] == layers[j] + 1) ++j;
    if (!list.empty()) list += ", ";
    list += std::to_string(layers[i]);
    if (j > i) list += "-" + std::to_string(layers[j]);
    i = j + 1;
  }
  const bool one = layers.size() == 1;
  std::fprintf(err,
               "quorvex: %s changed while it was being read: %s %s may mix old and new content\n",
               inputName.c_str(), one ? "layer" : "layers", list.c_str());
}

const char* outcomeStatusName(LayerOutcome::Status status) {
  switch (status) {
    case LayerOutcome::Status::kWritten: return "written";
    case LayerOutcome::Status::kEmpty: return "empty";
    case LayerOutcome::Status::kUnchanged: return "unchanged";
    case LayerOutcome::Status::kPlanned: return "planned";
    case LayerOutcome::Status::kSkipped: return "skipped";
    case LayerOutcome::Status::kFailed: break;
  }
  return "failed";
}
