#include "pipeline/loaded_export.h"

#include "pipeline/layer_job.h"
#include "pipeline/layer_looks.h"
#include "pipeline/layer_outcome.h"

namespace {

// 0xAARRGGBB words become the bytes red, green, blue, alpha, in place.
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

}  // namespace

bool exportLayers(PsdDocument& document, const NamingOptions& naming, LayerWriter& writer,
                  RunReport& report) {
  for (const std::string& warning : document.loadWarnings()) report.documentWarning(warning);
  bool allWritten = true;
  OutcomeLog log(document.limits());
  // Nothing is shaped here, but what the files lack is said as when streamed.
  const LookPlan looks = planLooks(document, ShapeRequest());
  OutputNames names(document, naming);
  for (int i = 0; i < document.layerCount(); ++i) {
    LayerJob job = planLayer(document, i, names);
    job.lookNotes = looks.layers[size_t(i)].notes;
    job.notRendered = looks.layers[size_t(i)].notRendered;
    int width = 0, height = 0, x = 0, y = 0;
    PackedPixel* pixels = document.layerPixels(i, width, height, x, y);
    job.status = pixels ? PixelStatus::Decoded : document.layerPixelStatus(i);
    job.clippedSamples = document.layerRecord(i)->clippedSamples;
    if (pixels && wantsPixels(job)) {
      rewriteToRgba(pixels, uint64_t(width) * uint64_t(height));
      job.written = writer.write(job.outputName, width, height,
                                 reinterpret_cast<const uint8_t*>(pixels), &job.writeError);
    }
    LayerOutcome outcome;
    if (!log.decide(job, &outcome)) allWritten = false;
    report.layerDone(outcome);
  }
  return allWritten;
}
