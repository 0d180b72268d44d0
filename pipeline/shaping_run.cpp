// The shaping of one layer on its writer thread, around its decoding.
#include "pipeline/layer_looks.h"
#include "pipeline/pipeline.h"

Pipeline::ShapingInProgress Pipeline::beginShaping(DocumentRun& run, LayerJob& job,
                                                   LayerShaping* shaping, int store,
                                                   uint8_t* pixels) {
  ShapingInProgress progress;
  // Without shaping nothing is masked, held or shaped, and endShaping then does nothing either.
  if (!shaping) return progress;
  MaskRows& ownMask = pool_.maskRows(store);
  if (shaping->ownMask.planned()) {
    // If the mask rows cannot start, the layer is still decoded and written, only unmasked and
    // with a note.
    progress.masked = ownMask.start(shaping->ownMask);
    if (!progress.masked) {
      job.lookNotes.push_back("mask not applied: out of memory for it");
      job.maskApplied = false;
      addNotRendered(job.notRendered, "mask");
    }
  }
  MaskPlane* basePlane = nullptr;
  if (shaping->clipFor) {
    // Without writer threads a held buffer would leave none for the
    // layers clipped to it; a framed image moves the pixels in place.
    if (pixels && queue_.threads() > 0 && !run.frame().any() && shaping->writesWhatClips()) {
      // The base's alpha comes from this layer's own pixels. The buffer is returned by the
      // callback instead of by writeLayer, since storeHeld is set.
      shaping->clipFor->inPixels(rgbaAlpha(pixels, job.x, job.y, job.width, job.height),
                                 [this, store] { pool_.give(store); });
      progress.storeHeld = true;
    } else {
      basePlane = shaping->clipFor->inPlane(job.x, job.y, job.width, job.height);
      // When no plane can be had, the base publishes false and is dropped. This layer then fills
      // no plane, and endShaping publishes nothing more.
      if (!basePlane) {
        shaping->clipFor->publish(false);
        shaping->clipFor.reset();
      }
    }
  }
  // The own mask is handed to the shaper only when its rows started.
  if (AlphaShaper::needed(*shaping, progress.masked))
    progress.shaper = std::make_unique<AlphaShaper>(
        job, *shaping, progress.masked ? &ownMask : nullptr, basePlane);
  return progress;
}

void Pipeline::endShaping(LayerJob& job, LayerShaping* shaping, ShapingInProgress& progress,
                          int store) {
  // Rows are ended only if they were started.
  if (progress.masked) pool_.maskRows(store).end();
  // The base is published true only after decoding, once its alpha is complete. A base dropped in
  // beginShaping was reset and is skipped here.
  if (shaping && shaping->clipFor) shaping->clipFor->publish(true);
  // The shaper reports a lost clip when the base's alpha could not be had. The layer keeps its
  // pixels unclipped and records why.
  if (progress.shaper && progress.shaper->clipLost()) {
    job.lookNotes.push_back("written unclipped: the pixels of its clipping base, layer " +
                            std::to_string(shaping->clipBase) + ", could not be had");
    addNotRendered(job.notRendered, "clipping");
  }
}
