#include "app/export_run.h"

#include "app/layer_report.h"
#include "app/tga_writer.h"

bool FileLayerWriter::prepare(const std::string& name, int width, int height, const uint8_t* rgba,
                              PreparedLayer* prepared, std::string* error) {
  prepared->name = name;
  return writeTgaPending(name, width, height, rgba, &prepared->file, error);
}

bool FileLayerWriter::commit(PreparedLayer& prepared, std::string* error) {
  return prepared.file.commit(prepared.name, error);
}

bool exportLayers(PsdDocument& document, const NamingOptions& naming, LayerWriter& writer,
                  std::FILE* out, std::FILE* err, std::vector<LayerOutcome>* outcomes) {
  // As the streamed export says them.
  for (const std::string& warning : document.loadWarnings())
    std::fprintf(err, "quorvex: the input: %s\n", warning.c_str());
  bool allWritten = true;
  ReportLog log;
  log.outcomes = outcomes;
  for (int i = 0; i < document.layerCount(); ++i) {
    LayerJob job = planLayer(document, i, naming);
    int width = 0, height = 0, x = 0, y = 0;
    PackedPixel* pixels = document.layerPixels(i, width, height, x, y);
    job.status = pixels ? PixelStatus::Decoded : document.layerPixelStatus(i);
    job.clippedSamples = document.layerRecord(i)->clippedSamples;
    if (pixels && wantsPixels(job)) {
      rewriteToRgba(pixels, uint64_t(width) * uint64_t(height));
      job.written = writer.write(job.outputName, width, height,
                                 reinterpret_cast<const uint8_t*>(pixels), &job.writeError);
    }
    if (!reportLayer(job, log, out, err)) allWritten = false;
  }
  return allWritten;
}
