// A layer written a band of rows at a time, so that its memory is a few
// bands whatever its size, and how many rows its bands are.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "output/layer_writer.h"
#include "pipeline/alpha_shaper.h"
#include "pipeline/document_run.h"
#include "pipeline/layer_job.h"
#include "psd/layer_decode.h"
#include "shape/layer_frame.h"

// Each band is the written image's rows [first, first + n), which hold the
// layer's rows that fall there.
struct BandedLayer {
  // Held from when it is planned until its last band is gone, as its
  // bands may wait their turn in the pipeline.
  DocumentRun::Ticket ticket;
  DocumentRun* run = nullptr;  // its document's
  std::unique_ptr<LayerJob> job;
  LayerDecode decode;
  std::unique_ptr<LayerShaping> shaping;
  std::unique_ptr<LayerBands> output;  // null: its file could not be started
  PixelRect layer;  // on the canvas
  PixelRect file;   // the written image, the layer's unless framed
  int rows = 0;     // of a band
  int bands = 0;
  uint64_t bandWords = 0;  // a band buffer's pixels: room for the layer's rows too
  // The bands are decoded on their own, on any writer, the bottom one
  // first; else all in order on one writer.
  bool apart = false;
  std::atomic<int> remaining{0};
  int nextBand = -1;  // the next to queue, counting down
  // A band found that the channels can only be read from their start.
  std::atomic<bool> inOrder{false};
  std::atomic<bool> outOfMemory{false};

  int firstRow(int band) const { return band * rows; }
  int rowsOf(int band) const { return std::min(rows, int(file.height) - band * rows); }
  // The layer's rows [*from, *from + *count) that band rows
  // [first, first + n) of the written image hold.
  void layerRows(int first, int n, int64_t* from, int64_t* count) const {
    const int64_t top = std::max(file.top + first, layer.top);
    const int64_t bottom = std::min(file.top + first + n, layer.top + layer.height);
    *from = top - layer.top;
    *count = bottom > top ? bottom - top : 0;
  }
  // Moves the layer's rows at the front of the band into the band's place
  // in the written image.
  void place(uint8_t* band, int first, int n, int64_t from, int64_t count) const;
};

// Rows of a band when the layer is written in bands, else 0: a layer of
// more than one band whose written image is not decided by its pixels
// (-trim) nor made from all of them at once (-bleed).
int bandRowsFor(const LayerJob& job, const FrameRequest& frame, int askedRows);

// The pixels of a band buffer for a layer of `rows` a band: room for the
// layer's rows too.
uint64_t bandWords(const LayerJob& job, int rows);
