// The streaming export's engine: the calling thread plans the layers in
// file order and hands each to a pool of writers, which decode, shape,
// encode and write it side by side; finished layers are reported and put in
// place in layer order (ordered_commit.h). The layers of several documents
// (document_run.h) may be in it at once, sharing its writers and buffers.
// Its parts, one file each:
//   pipeline.cpp        a whole layer written on a writer
//   band_schedule.cpp   a large layer's bands queued in turn with other
//                       layers' and written on any writer
//   in_order_bands.cpp  the bands of a layer whose channels can only be
//                       read from their start, or whose shaping needs its
//                       rows in order, on one writer
//   shaping_run.cpp     the shaping of one layer as it is decoded
//
// Every buffer it reuses, and its bound:
//   layer buffers      (buffer_pool.h) writers + 1 for layers of any size,
//                      each as large as the largest layer or band it held;
//                      32 more for layers of 256 KiB or less. A layer in
//                      bands takes one per band in flight, each a band of
//                      rows (2 MiB of pixels, at most 256 rows).
//   mask rows          one per layer buffer: a row of its layer's own mask.
//   clipping planes    (clip_alpha.h) a byte per pixel of a clipping base,
//                      held while layers clipped to it are written; 2 kept.
//   group masks        (shaping_plan.h) a byte per pixel of a group's
//                      layers' area, held while its layers are written.
//   per writer thread  channel windows of up to 256 KiB each (psd/), a
//                      small layer's channel bytes read at once (up to
//                      4 MiB), a 256 KiB chunk for encoded bytes and one for
//                      the old file's under -update (output/), and the CMYK
//                      colour cache (psd/colour_profiles).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "output/layer_writer.h"
#include "pipeline/alpha_shaper.h"
#include "pipeline/banded_layer.h"
#include "pipeline/buffer_pool.h"
#include "pipeline/document_run.h"
#include "pipeline/layer_job.h"
#include "pipeline/work_queue.h"
#include "psd/layer_decode.h"

class Pipeline {
 public:
  explicit Pipeline(int writers);
  ~Pipeline();

  // A free buffer for a layer of `bytes`; waits while every one it may use
  // is in flight.
  int takeStore(uint64_t bytes) { return pool_.take(bytes); }
  PixelStore& store(int index) { return pool_.store(index); }
  void giveStore(int store) { pool_.give(store); }

  // A planned layer of `run`'s document for the writers, who decode, shape
  // and write it.
  void write(DocumentRun& run, std::unique_ptr<LayerJob> job, int store, LayerDecode decode,
             std::unique_ptr<LayerShaping> shaping);
  // A planned layer of `rows` a band, its first band's buffer in `store`.
  void writeBanded(DocumentRun& run, std::unique_ptr<LayerJob> job, int store, int rows,
                   LayerDecode decode, std::unique_ptr<LayerShaping> shaping);
  // A layer with nothing to write: it only waits for its turn to report.
  void skip(DocumentRun& run, std::unique_ptr<LayerJob> job) {
    run.commit().finish(std::move(job), PreparedLayer());
  }
  // Queues the bands of every layer still waiting for its turn: each
  // document's layers are then all with the writers.
  void queueAllBands() { queueBands(0); }

  // Waits for the writers to finish everything queued, and ends them.
  void close();

 private:
  struct Work {
    // First, so it is let go last: the document is idle only once nothing
    // of the work is left.
    DocumentRun::Ticket ticket;
    DocumentRun* run = nullptr;
    std::unique_ptr<LayerJob> job;
    int store = -1;
    LayerDecode decode;
    std::unique_ptr<LayerShaping> shaping;  // none without the options
    std::shared_ptr<BandedLayer> banded;    // or one band of this layer (all: -1)
    int band = -1;
  };
  // The shaping of one layer as it is decoded: its own mask read beside
  // it, a row at a time, into memory that goes with its buffer; its alpha
  // for the layers clipped to it in its pixels (`pixels`, when they are
  // held whole and may be) or in a plane; the alpha shaper that applies the
  // steps.
  struct ShapingInProgress {
    bool masked = false;
    bool storeHeld = false;  // the buffer goes back once no clipped layer reads it
    std::unique_ptr<AlphaShaper> shaper;
  };

  void doWork(Work& work);
  void writeLayer(DocumentRun& run, std::unique_ptr<LayerJob> job, int store,
                  const LayerDecode& decode, LayerShaping* shaping);
  ShapingInProgress beginShaping(DocumentRun& run, LayerJob& job, LayerShaping* shaping,
                                 int store, uint8_t* pixels);
  void endShaping(LayerJob& job, LayerShaping* shaping, ShapingInProgress& progress, int store);
  void queueBands(size_t waiting);
  void dispatch(const std::shared_ptr<BandedLayer>& layer, int band, int store);
  void writeBand(const std::shared_ptr<BandedLayer>& shared, int band, int store);
  void finishBanded(BandedLayer& layer, int store);
  void decodeInOrder(BandedLayer& layer, int store);

  BufferPool pool_;
  // The calling thread's: layers whose bands are not all queued yet.
  std::deque<std::shared_ptr<BandedLayer>> pending_;
  size_t nextPending_ = 0;
  // Last: its threads end before what they use goes.
  WorkQueue<Work> queue_;
};
