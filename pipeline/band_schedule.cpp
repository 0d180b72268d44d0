// A large layer's bands: queued in turn with those of other large layers,
// the bottom band first (the file holds it first), each decoded, framed and
// written at its place in the file on any writer; the last one done
// finishes the layer.
#include <algorithm>

#include "pipeline/pipeline.h"

void Pipeline::writeBanded(DocumentRun& run, std::unique_ptr<LayerJob> job, int store, int rows,
                           LayerDecode decode, std::unique_ptr<LayerShaping> shaping) {
  auto layer = std::make_shared<BandedLayer>();
  layer->ticket = DocumentRun::Ticket(&run);
  layer->run = &run;
  layer->layer = {job->x, job->y, job->width, job->height};
  layer->file = job->file;
  layer->rows = rows;
  layer->bands = int((job->file.height + rows - 1) / rows);
  layer->bandWords = bandWords(*job, rows);
  layer->output = run.writer().startBands(job->outputName, int(job->file.width),
                                          int(job->file.height), &job->writeError);
  layer->decode = std::move(decode);
  layer->shaping = std::move(shaping);
  layer->job = std::move(job);
  // The steps over alpha need the rows in order; so do channels read from
  // their start only.
  const bool shaped =
      layer->shaping && AlphaShaper::needed(*layer->shaping, layer->shaping->ownMask.planned());
  layer->apart = !shaped && layer->decode.prepareBands();
  if (!layer->apart) {
    layer->inOrder = true;
    layer->remaining = 1;
    dispatch(layer, -1, store);
    return;
  }
  layer->remaining = layer->bands;
  // The bottom band first: the file holds it first.
  layer->nextBand = layer->bands - 1;
  pool_.give(store);  // its bands take buffers as they are queued
  pending_.push_back(std::move(layer));
  // Bands of as many layers as there are writers are queued in turn, so
  // that each writer mostly writes a file of its own: the writes to one
  // file go one at a time.
  queueBands(queue_.threads() == 0 ? 0 : queue_.threads() - 1);
}

// Bands of the layers waiting for it, in turn, until no more than
// `waiting` layers are left with bands to queue.
void Pipeline::queueBands(size_t waiting) {
  while (pending_.size() > waiting) {
    const size_t turn = nextPending_ % pending_.size();
    const std::shared_ptr<BandedLayer> layer = pending_[turn];
    const int band = layer->nextBand--;
    const int store = pool_.take(4 * layer->bandWords);
    if (!pool_.store(store).reserve(layer->bandWords)) layer->outOfMemory = true;
    if (layer->nextBand < 0) {
      pending_.erase(pending_.begin() + long(turn));
      nextPending_ = turn;
    } else {
      nextPending_ = turn + 1;
    }
    dispatch(layer, band, store);
  }
}

void Pipeline::dispatch(const std::shared_ptr<BandedLayer>& layer, int band, int store) {
  Work work;
  work.ticket = DocumentRun::Ticket(layer->run);
  work.run = layer->run;
  work.store = store;
  work.banded = layer;
  work.band = band;
  queue_.push(std::move(work));
}

// One band decoded on its own, or (band -1) the whole layer in order;
// the last band done finishes the layer.
void Pipeline::writeBand(const std::shared_ptr<BandedLayer>& shared, int band, int store) {
  BandedLayer& layer = *shared;
  if (band >= 0 && !layer.inOrder && !layer.outOfMemory) {
    uint8_t* rgba = reinterpret_cast<uint8_t*>(pool_.store(store).data());
    const int first = layer.firstRow(band);
    const int n = layer.rowsOf(band);
    int64_t from = 0, count = 0;
    layer.layerRows(first, n, &from, &count);
    if (count > 0 &&
        !layer.decode.runBand(PixelOrder::kRgbaBytes, int32_t(from), int32_t(count), rgba)) {
      layer.inOrder = true;
    } else if (!layer.inOrder) {
      layer.place(rgba, first, n, from, count);
      if (layer.output) layer.output->writeBand(first, n, rgba);
    }
  }
  if (layer.remaining.fetch_sub(1) > 1) {
    pool_.give(store);
    return;
  }
  finishBanded(layer, store);
}

void Pipeline::finishBanded(BandedLayer& layer, int store) {
  LayerJob& job = *layer.job;
  if (layer.inOrder && !layer.outOfMemory) {
    if (layer.apart) {
      // A band's rows did not line up with their row counts: the layer
      // again, in order, into a file of its own.
      layer.output.reset();
      job.writeError.clear();
      layer.output = layer.run->writer().startBands(job.outputName, int(layer.file.width),
                                                    int(layer.file.height), &job.writeError);
    }
    decodeInOrder(layer, store);
  } else {
    job.readOrder = layer.decode.finishReads();
  }
  job.pixelsRead = true;
  job.clippedSamples = layer.decode.clippedSamples();
  PreparedLayer prepared;
  if (layer.outOfMemory) {
    job.writeError = "out of memory for a band of its rows";
  } else if (layer.output) {
    job.written = layer.output->finish(&prepared, &job.writeError);
  }
  layer.output.reset();
  pool_.give(store);
  if (layer.shaping) layer.shaping->clipFor.reset();
  layer.run->commit().commitFirstOfName(job, prepared);
  layer.run->commit().finish(std::move(layer.job), std::move(prepared));
}
