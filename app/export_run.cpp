/*
 * Exports a loaded document one layer at a time: each layer is planned from its record, its pixels
 * fetched, turned in place into RGBA bytes and passed to a LayerWriter, then reported, and the run
 * fails if any report says so. FileLayerWriter splits writing into prepare, which makes folders if
 * asked and writes the TGA pending, and commit, which puts it under its name.
 */
#include "app/export_run.h"

#include "app/layer_looks.h"
#include "app/layer_report.h"
#include "app/tga_writer.h"

bool FileLayerWriter::prepare(const std::string& name, int width, int height, const uint8_t* rgba,
                              PreparedLayer* prepared, std::string* error) {
  prepared->name = name;
  if (makeFolders_ && !makeFolders(name, foldersBelow_.size(), error)) return false;
  if (update_)
    return writeTgaUpdating(name, width, height, rgba, &prepared->file, &prepared->unchanged, error);
  return writeTgaPending(name, width, height, rgba, &prepared->file, error);
}

bool FileLayerWriter::commit(PreparedLayer& prepared, std::string* error) {
  // An unchanged layer has nothing to put in place, so commit succeeds without touching its file.
  return prepared.unchanged || prepared.file.commit(prepared.name, error);
}

bool exportLayers(PsdDocument& document, const NamingOptions& naming, LayerWriter& writer,
                  std::FILE* out, std::FILE* err, std::vector<LayerOutcome>* outcomes) {
  // As the streamed export says them.
  for (const std::string& warning : document.loadWarnings())
    std::fprintf(err, "quorvex: the input: %s\n", warning.c_str());
  bool allWritten = true;
  ReportLog log;
  log.outcomes = outcomes;
  // Nothing is shaped here, but what the files lack is said as when streamed.
  const LookPlan looks = planLooks(document, ShapeRequest());
  OutputNames names(document, naming);
  for (int i = 0; i < document.layerCount(); ++i) {
    LayerJob job = planLayer(document, i, names);
    job.lookNotes = looks.layers[size_t(i)].notes;
    job.notRendered = looks.layers[size_t(i)].notRendered;
    int width = 0, height = 0, x = 0, y = 0;
    PackedPixel* pixels = document.layerPixels(i, width, height, x, y);
    // Null pixels mean the layer was not decoded; the document then gives the status that
    // reportLayer turns into a reason.
    job.status = pixels ? PixelStatus::Decoded : document.layerPixelStatus(i);
    job.clippedSamples = document.layerRecord(i)->clippedSamples;
    if (pixels && wantsPixels(job)) {
      // The product is taken in 64 bits, since 65535 x 65535 already passes what an int holds.
      rewriteToRgba(pixels, uint64_t(width) * uint64_t(height));
      job.written = writer.write(job.outputName, width, height,
                                 reinterpret_cast<const uint8_t*>(pixels), &job.writeError);
    }
    if (!reportLayer(job, log, out, err)) allWritten = false;
  }
  return allWritten;
}
