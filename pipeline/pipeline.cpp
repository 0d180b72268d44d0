#include "pipeline/pipeline.h"

#include "pipeline/layer_framing.h"

Pipeline::Pipeline(LayerWriter& writer, int writers, RunReport& report, const ReadLimits& limits,
                   const OutputNames& names, const FrameRequest& frame)
    : writer_(writer),
      names_(names),
      frame_(frame),
      pool_(size_t(writers > 0 ? writers : 0) + 1),
      commit_(writer, report, limits),
      queue_(writers, [this](Work& work) { doWork(work); }) {}

Pipeline::~Pipeline() { close(); }

void Pipeline::write(std::unique_ptr<LayerJob> job, int store, LayerDecode decode,
                     std::unique_ptr<LayerShaping> shaping) {
  Work work;
  work.job = std::move(job);
  work.store = store;
  work.decode = std::move(decode);
  work.shaping = std::move(shaping);
  queue_.push(std::move(work));
}

bool Pipeline::close(std::vector<std::pair<int, uint64_t>>* read) {
  queueBands(0);
  queue_.close();
  if (read) *read = commit_.layersRead();
  return commit_.allWritten();
}

void Pipeline::doWork(Work& work) {
  if (work.banded) {
    writeBand(work.banded, work.band, work.store);
  } else {
    writeLayer(std::move(work.job), work.store, work.decode, work.shaping.get());
  }
}

void Pipeline::writeLayer(std::unique_ptr<LayerJob> job, int store, const LayerDecode& decode,
                          LayerShaping* shaping) {
  uint8_t* rgba = reinterpret_cast<uint8_t*>(pool_.store(store).data());
  ShapingInProgress progress = beginShaping(*job, shaping, store, rgba);
  // Straight into the bytes the TGA writer takes.
  job->readOrder = decode.run(PixelOrder::kRgbaBytes, progress.shaper.get());
  job->pixelsRead = true;
  job->clippedSamples = decode.clippedSamples();
  endShaping(*job, shaping, progress, store);
  PreparedLayer prepared;
  if (frameLayer(*job, names_, frame_, rgba)) {
    job->written = writer_.prepare(job->outputName, int(job->file.width), int(job->file.height),
                                   rgba, &prepared, &job->writeError);
  }
  job->unchanged = job->written && prepared.unchanged;
  // A clipping base's buffer goes back once no layer clipped to it is
  // left to write.
  if (!progress.storeHeld) pool_.give(store);
  if (shaping) shaping->clipFor.reset();
  commit_.commitFirstOfName(*job, prepared);
  commit_.finish(std::move(job), std::move(prepared));
}
