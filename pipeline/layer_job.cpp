#include "pipeline/layer_job.h"

#include <cstdio>

#include "psd/layer_tree.h"

namespace {

// The TGA header holds 16 bits a side.
constexpr int kMaxTgaSide = 65535;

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

// The layer's output name, or why it has none.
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
  job.groupRecord = isSectionRecord(*document.layerRecord(index));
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
