// A layer decoded a band of rows at a time: each band on its own (raw and
// PackBits channels, whose rows can be found without decoding those before
// them), or all of them in order, top to bottom.
#include <algorithm>
#include <cstdlib>

#include "psd/layer_decoding.h"

bool LayerDecode::prepareBands() {
  if (!plan_) return false;
  Plan& p = *plan_;
  p.bandsApart = false;
  p.rowStarts.clear();
  p.rowStarts.resize(p.channels.size());
  for (size_t i = 0; i < p.channels.size(); ++i) {
    const ChannelData& c = p.channels[i];
    if (c.code == kZip || c.code == kZipPredicted) {
      // Inflated from its start only; one that is not decoded gives nothing anywhere.
      if (c.zipAllowed && c.rows > 0 && c.rowBytes > 0) return false;
      continue;
    }
    if (c.code != kPackBits || c.rows <= 0) continue;
    // Every count inside the channel, as a count cut off ends the channel.
    const uint64_t countBytes = uint64_t(c.countBytes);
    const uint64_t rows = uint64_t(c.rows);
    const uint64_t limit = std::min(c.limit, p.source.size());
    if (c.countsAt > limit || rows * countBytes > limit - c.countsAt) return false;
    std::unique_ptr<uint8_t[], FreeDeleter> counts(
        static_cast<uint8_t*>(std::malloc(size_t(rows * countBytes))));
    std::unique_ptr<uint64_t[], FreeDeleter> starts(
        static_cast<uint64_t*>(std::malloc(size_t(rows + 1) * sizeof(uint64_t))));
    if (!counts || !starts) return false;
    p.source.readAt(c.countsAt, counts.get(), rows * countBytes);
    uint64_t at = c.dataAt;
    for (uint64_t r = 0; r < rows; ++r) {
      starts[r] = at;
      const uint8_t* b = counts.get() + r * countBytes;
      at += countBytes == 2 ? uint64_t(b[0]) << 8 | b[1]
                            : uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
    }
    starts[rows] = at;
    // Rows that run past the channel's data read as zeros in a way of their
    // own (two bytes a sample): decoded in order, as ever.
    if (at > limit) return false;
    p.rowStarts[i] = std::move(starts);
  }
  p.bandsApart = true;
  return true;
}

bool LayerDecode::runBand(PixelOrder order, int32_t firstRow, int32_t rows, void* out) const {
  if (!plan_ || !plan_->bandsApart) return false;
  const Plan& p = *plan_;
  if (firstRow < 0 || rows <= 0 || firstRow > p.canvas.height - rows) return false;
  ChannelStreams channels;
  const InMemoryBytes held = wholeInputInMemory(p.source);
  for (size_t i = 0; i < p.channels.size(); ++i) {
    // The band's rows as a channel of their own.
    ChannelData band = p.channels[i];
    if (band.code == kRaw) {
      band.dataAt += uint64_t(firstRow) * band.rowBytes;
      band.rows = rows;
    } else if (band.code == kPackBits) {
      band.countsAt += uint64_t(firstRow) * uint64_t(band.countBytes);
      band.dataAt = p.rowStarts[i][firstRow];
      band.rows = rows;
    }
    channels.open(p.source, band, held, p.slots[i]);
  }
  LayerAssembler assembler(canvasFor(p.canvas, order, nullptr), channels.feeds.data(),
                           channels.feeds.size());
  assembler.assembleRows(out, firstRow, rows);
  p.clipped += assembler.clippedSamples();
  for (size_t i = 0; i < p.channels.size(); ++i) {
    const ChannelData& c = p.channels[i];
    if (c.code != kPackBits || c.rows <= 0) continue;
    ChannelStream& stream = *channels.streams[i];
    if (stream.given() != uint64_t(rows) * c.rowBytes ||
        !stream.endsAt(p.rowStarts[i][firstRow + rows]))
      return false;
  }
  return true;
}

struct LayerRows::State {
  ChannelStreams channels;
  std::unique_ptr<LayerAssembler> assembler;
  const LayerDecode::Plan* plan = nullptr;
  int32_t next = 0;
};

LayerRows::LayerRows() = default;
LayerRows::~LayerRows() = default;

bool LayerRows::start(const LayerDecode& decode, PixelOrder order, AlphaRuns* runs) {
  state_.reset();
  if (!decode.plan_) return false;
  const LayerDecode::Plan& p = *decode.plan_;
  auto state = std::make_unique<State>();
  state->plan = &p;
  // From the start: what bands decoded on their own counted is void.
  p.clipped = 0;
  // Read through windows: the layer may be long in the decoding, and the
  // thread's buffer for small layers is another layer's meanwhile.
  const InMemoryBytes held = wholeInputInMemory(p.source);
  for (size_t i = 0; i < p.channels.size(); ++i)
    state->channels.open(p.source, p.channels[i], held, p.slots[i]);
  state->assembler = std::make_unique<LayerAssembler>(
      canvasFor(p.canvas, order, runs), state->channels.feeds.data(), state->channels.feeds.size());
  state_ = std::move(state);
  return true;
}

void LayerRows::next(void* out, int32_t rows) {
  if (!state_) return;
  state_->assembler->assembleRows(out, state_->next, rows);
  state_->next += rows;
}

uint64_t LayerRows::end() {
  if (!state_) return 0;
  const LayerDecode::Plan& p = *state_->plan;
  p.clipped += state_->assembler->clippedSamples();
  state_.reset();
  return p.source.finishReads();
}
