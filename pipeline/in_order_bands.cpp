// A banded layer decoded in order, top to bottom, on one writer: its
// channels can only be read from their start (ZIP, damaged PackBits), or
// its shaping needs its rows in order. Each band is written as it comes.
#include <algorithm>

#include "pipeline/pipeline.h"

void Pipeline::decodeInOrder(BandedLayer& layer, int store) {
  LayerJob& job = *layer.job;
  ShapingInProgress progress = beginShaping(*layer.run, job, layer.shaping.get(), store, nullptr);
  uint8_t* rgba = reinterpret_cast<uint8_t*>(pool_.store(store).data());
  LayerRows rows;
  rows.start(layer.decode, PixelOrder::kRgbaBytes, progress.shaper.get());
  int64_t decoded = 0;
  // The layer's rows above the written image, and with shaping those
  // below it (a clipping base's alpha is made of them all), pass through
  // the decoder too.
  auto passOver = [&](int64_t to) {
    while (decoded < to) {
      const int32_t n = int32_t(std::min<int64_t>(layer.rows, to - decoded));
      rows.next(rgba, n);
      decoded += n;
    }
  };
  for (int band = 0; band < layer.bands; ++band) {
    const int first = layer.firstRow(band);
    const int n = layer.rowsOf(band);
    int64_t from = 0, count = 0;
    layer.layerRows(first, n, &from, &count);
    if (count > 0) {
      passOver(from);
      rows.next(rgba, int32_t(count));
      decoded += count;
    }
    layer.place(rgba, first, n, from, count);
    if (layer.output) layer.output->writeBand(first, n, rgba);
  }
  if (progress.shaper) passOver(layer.layer.height);
  job.readOrder = rows.end();
  endShaping(job, layer.shaping.get(), progress, store);
}
