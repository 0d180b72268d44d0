/*
 * Builds the writer pool and runs one whole layer on a writer. The layer is decoded into a pool
 * buffer through its shaping, then framed and prepared. The buffer is returned and the layer is
 * handed to its run's commit step. Banded work goes to writeBand instead, and close queues every
 * pending band before the queue shuts.
 */
#include "pipeline/pipeline.h"

#include "pipeline/layer_framing.h"

// There is one buffer per writer plus one, and a negative writer count counts as zero.
Pipeline::Pipeline(int writers)
    : pool_(size_t(writers > 0 ? writers : 0) + 1),
      queue_(writers, [this](Work& work) { doWork(work); }) {}

Pipeline::~Pipeline() { close(); }

void Pipeline::write(DocumentRun& run, std::unique_ptr<LayerJob> job, int store,
                     LayerDecode decode, std::unique_ptr<LayerShaping> shaping) {
  Work work;
  work.ticket = DocumentRun::Ticket(&run);
  work.run = &run;
  work.job = std::move(job);
  work.store = store;
  work.decode = std::move(decode);
  work.shaping = std::move(shaping);
  queue_.push(std::move(work));
}

void Pipeline::close() {
  // Bands still waiting must be queued before the queue closes, or their layers would never be
  // written or reported.
  queueBands(0);
  queue_.close();
}

void Pipeline::doWork(Work& work) {
  if (work.banded) {
    writeBand(work.banded, work.band, work.store);
  } else {
    writeLayer(*work.run, std::move(work.job), work.store, work.decode, work.shaping.get());
  }
}

void Pipeline::writeLayer(DocumentRun& run, std::unique_ptr<LayerJob> job, int store,
                          const LayerDecode& decode, LayerShaping* shaping) {
  uint8_t* rgba = reinterpret_cast<uint8_t*>(pool_.store(store).data());
  ShapingInProgress progress = beginShaping(run, *job, shaping, store, rgba);
  // Straight into the bytes the TGA writer takes.
  job->readOrder = decode.run(PixelOrder::kRgbaBytes, progress.shaper.get());
  job->pixelsRead = true;
  job->clippedSamples = decode.clippedSamples();
  endShaping(*job, shaping, progress, store);
  PreparedLayer prepared;
  // A layer that framing rejects is not prepared, so finish receives an empty PreparedLayer.
  if (frameLayer(*job, run.names(), run.frame(), rgba)) {
    job->written = run.writer().prepare(job->outputName, int(job->file.width), int(job->file.height),
                                   rgba, &prepared, &job->writeError);
  }
  // A clipping base's buffer goes back once no layer clipped to it is
  // left to write.
  if (!progress.storeHeld) pool_.give(store);
  if (shaping) shaping->clipFor.reset();
  run.commit().commitFirstOfName(*job, prepared);
  run.commit().finish(std::move(job), std::move(prepared));
}
