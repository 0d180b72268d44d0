#include "pipeline/banded_layer.h"

#include <algorithm>
#include <cstring>

#include "output/tga_layout.h"

void BandedLayer::place(uint8_t* band, int first, int n, int64_t from, int64_t count) const {
  const PixelRect rows = {layer.left, layer.top + from, layer.width, count};
  const PixelRect into = {file.left, file.top + first, file.width, n};
  if (rows.left == into.left && rows.top == into.top && rows.width == into.width &&
      rows.height == into.height)
    return;
  if (count == 0) {
    std::memset(band, 0, 4 * size_t(into.width) * size_t(n));
    return;
  }
  frameInPlace(band, rows, into);
}

int bandRowsFor(const LayerJob& job, const FrameRequest& frame, int askedRows) {
  if (frame.mode == FrameMode::kTrim || frame.bleedRounds > 0) return 0;
  if (job.width <= 0 || job.height <= 0 || job.file.width <= 0 || job.file.height <= 0) return 0;
  const int64_t widest = std::max<int64_t>(job.width, job.file.width);
  const int rows = askedRows > 0 ? askedRows : tgaBandRows(int(std::min<int64_t>(widest, INT32_MAX)));
  return job.file.height > rows ? rows : 0;
}

uint64_t bandWords(const LayerJob& job, int rows) {
  return uint64_t(rows) * uint64_t(std::max<int64_t>(job.width, job.file.width));
}
