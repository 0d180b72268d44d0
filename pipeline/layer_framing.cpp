/*
 * Turns a decoded layer buffer into its written image in place: trim, then move into the file
 * rectangle, then bleed colours.
 */
#include "pipeline/layer_framing.h"

#include "shape/alpha_bleed.h"

bool frameLayer(LayerJob& job, const OutputNames& names, const FrameRequest& frame,
                uint8_t* rgba) {
  if (!frame.any()) return true;
  if (job.trimmed && !trimLayer(job, names, frame, rgba)) return false;
  // Naming after a trim can refuse the name, which is recorded in notWritten.
  if (!job.notWritten.empty()) return false;
  const PixelRect layer = {job.x, job.y, job.width, job.height};
  const bool moved = job.file.left != layer.left || job.file.top != layer.top ||
                     job.file.width != layer.width || job.file.height != layer.height;
  // The copy is skipped when the file rectangle equals the layer's.
  if (moved) frameInPlace(rgba, layer, job.file);
  if (!bleedColours(rgba, job.file.width, job.file.height, frame.bleedRounds)) {
    job.writeError = "out of memory for the colour bleed";
    return false;
  }
  return true;
}
