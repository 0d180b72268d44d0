#include "psd/pixel_assembly.h"

#include <cstring>
#include <vector>

namespace {

// Pixels put together at a time: a multiple of 8, so bitmap segments start
// on a byte.
constexpr size_t kSegment = 4096;

enum Component { kRed, kGreen, kBlue, kAlpha, kComponents };

// One segment's components, one row of bytes each, and the planes of a
// converted mode.
struct Components {
  uint8_t row[kComponents][kSegment];
  // A document's planes are of one depth: float bits at 32 bits.
  union {
    uint16_t plane[kPlaneCount][kSegment];
    uint32_t floatPlane[3][kSegment];
  };
};

uint8_t startOf(PackedPixel start, int component) {
  switch (component) {
    case kRed: return uint8_t(start >> 16);
    case kGreen: return uint8_t(start >> 8);
    case kBlue: return uint8_t(start);
    default: return uint8_t(start >> 24);
  }
}

// The components a slot changes, as bits.
unsigned componentsOf(int slot) {
  switch (slot) {
    case kAlphaSlot: return 1u << kAlpha;
    case kRedSlot: return 1u << kRed;
    case kGreenSlot: return 1u << kGreen;
    case kBlueSlot: return 1u << kBlue;
    case kGraySlot: return (1u << kRed) | (1u << kGreen) | (1u << kBlue);
    case kIndexSlot:
    case kBitmapSlot: return (1u << kComponents) - 1;
    default: return 0;
  }
}

// Written as a select rather than a branch so that it vectorizes.
void raiseAlpha(uint8_t* alpha, const uint8_t* samples, size_t n) {
  for (size_t i = 0; i < n; ++i) alpha[i] = samples[i] != 0 ? samples[i] : alpha[i];
}

void applyIndices(Components& c, const uint8_t* samples, size_t n, const Palette* palette) {
  for (size_t i = 0; i < n; ++i) {
    const PackedPixel colour = palette ? (*palette)[samples[i]] : kOpaqueBlack;
    c.row[kAlpha][i] = uint8_t(colour >> 24);
    c.row[kRed][i] = uint8_t(colour >> 16);
    c.row[kGreen][i] = uint8_t(colour >> 8);
    c.row[kBlue][i] = uint8_t(colour);
  }
}

// Most significant bit first; 1 is black, 0 white; always opaque.
void applyBits(Components& c, const uint8_t* bytes, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t level = (bytes[i >> 3] & (0x80u >> (i & 7))) ? 0 : 255;
    c.row[kRed][i] = c.row[kGreen][i] = c.row[kBlue][i] = level;
    c.row[kAlpha][i] = 255;
  }
}

// Stored samples of a plane, 8 or 16 bits, in host order.
void gatherPlane(const uint8_t* stored, size_t count, bool sixteen, uint16_t* plane) {
  if (sixteen) {
    for (size_t i = 0; i < count; ++i) plane[i] = uint16_t(stored[2 * i] << 8 | stored[2 * i + 1]);
  } else {
    for (size_t i = 0; i < count; ++i) plane[i] = stored[i];
  }
}

// Stored big-endian floats of a plane as their bits; colour samples above
// 1.0 are counted.
void gatherFloatPlane(const uint8_t* stored, size_t count, uint32_t* plane, uint64_t* clipped) {
  uint64_t above = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* b = stored + 4 * i;
    plane[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    above += clippedAboveOne(plane[i]) ? 1 : 0;
  }
  *clipped += above;
}

// One channel's samples over the first `n` pixels of the segment.
void apply(Components& c, int slot, const uint8_t* samples, size_t n, const Palette* palette) {
  switch (slot) {
    case kAlphaSlot: raiseAlpha(c.row[kAlpha], samples, n); break;
    case kRedSlot: std::memcpy(c.row[kRed], samples, n); break;
    case kGreenSlot: std::memcpy(c.row[kGreen], samples, n); break;
    case kBlueSlot: std::memcpy(c.row[kBlue], samples, n); break;
    case kGraySlot:
      for (int k = kRed; k <= kBlue; ++k) std::memcpy(c.row[k], samples, n);
      break;
    case kIndexSlot: applyIndices(c, samples, n, palette); break;
    default: break;
  }
}

void convertSixteen(const uint8_t* stored, size_t samples, uint8_t* out) {
  for (size_t i = 0; i < samples; ++i)
    out[i] = sixteenToEight((uint32_t(stored[2 * i]) << 8) | stored[2 * i + 1]);
}

// Stored samples to 8 bits, as many as `got` bytes hold whole.
size_t convertStored(SampleBits bits, const uint8_t* stored, size_t got, bool alpha, uint8_t* out,
                     uint64_t* clipped) {
  if (bits == SampleBits::kThirtyTwo) {
    linearFloatsToEight(stored, got / 4, alpha, out, clipped);
    return got / 4;
  }
  convertSixteen(stored, got / 2, out);
  return got / 2;
}

void store(const Components& c, size_t n, PixelOrder order, uint8_t* out) {
  const uint8_t* r = c.row[kRed];
  const uint8_t* g = c.row[kGreen];
  const uint8_t* b = c.row[kBlue];
  const uint8_t* a = c.row[kAlpha];
  if (order == PixelOrder::kRgbaBytes) {
    for (size_t i = 0; i < n; ++i) {
      out[4 * i] = r[i];
      out[4 * i + 1] = g[i];
      out[4 * i + 2] = b[i];
      out[4 * i + 3] = a[i];
    }
    return;
  }
  PackedPixel* words = reinterpret_cast<PackedPixel*>(out);
  for (size_t i = 0; i < n; ++i)
    words[i] = uint32_t(a[i]) << 24 | uint32_t(r[i]) << 16 | uint32_t(g[i]) << 8 | b[i];
}

}  // namespace

LayerAssembler::LayerAssembler(const LayerCanvas& canvas, const ChannelFeed* feeds,
                               size_t feedCount)
    : canvas_(canvas), planCount_(feedCount < kMaxFeeds ? feedCount : kMaxFeeds) {
  const bool bitmap = canvas.bits == SampleBits::kOne;
  unsigned touched = 0;
  for (size_t f = 0; f < planCount_; ++f) {
    FeedPlan& plan = plans_[f];
    plan.feed = feeds[f];
    const unsigned mine = componentsOf(plan.feed.slot);
    const int slot = plan.feed.slot;
    const bool plain = slot == kRedSlot || slot == kGreenSlot || slot == kBlueSlot ||
                       slot == kGraySlot || (slot == kAlphaSlot && (canvas.start >> 24) == 0);
    plan.direct = !bitmap && plain && (mine & touched) == 0;
    if (!plan.direct) restored_ |= mine & ~touched;
    touched |= mine;
  }
  // Alpha that no channel writes is the start's, set once, unless a caller
  // changes it segment by segment.
  if (canvas.alphaRuns && !(touched & (1u << kAlpha))) restored_ |= 1u << kAlpha;
}

LayerAssembler::~LayerAssembler() = default;

uint64_t assembleLayer(const LayerCanvas& canvas, const ChannelFeed* feeds, size_t feedCount) {
  if (!canvas.pixels || canvas.width <= 0 || canvas.height <= 0) return 0;
  LayerAssembler assembler(canvas, feeds, feedCount);
  assembler.assembleRows(canvas.pixels, 0, canvas.height);
  return assembler.clippedSamples();
}

void LayerAssembler::assembleRows(void* pixels, int32_t firstRow, int32_t rows) {
  const LayerCanvas& canvas = canvas_;
  if (!pixels || canvas.width <= 0 || rows <= 0) return;
  // Samples wider than a byte are converted on the way in.
  const bool wide = canvas.bits == SampleBits::kSixteen || canvas.bits == SampleBits::kThirtyTwo;
  const size_t sampleBytes = canvas.bits == SampleBits::kThirtyTwo ? 4 : wide ? 2 : 1;
  uint64_t clipped = 0;
  const bool bitmap = canvas.bits == SampleBits::kOne;
  const unsigned restored = restored_;

  // Pixel after pixel through the rows, since a channel's samples run on
  // from row to row; bitmap rows are padded to a byte, so those go row by
  // row.
  const uint64_t width = uint64_t(canvas.width);
  const uint64_t span = bitmap ? width : width * uint64_t(rows);
  const int32_t spans = bitmap ? rows : 1;
  const uint64_t firstPixel = uint64_t(firstRow) * width;

  // Each thread's own segment buffers, kept from layer to layer: thousands
  // of small layers should not each allocate and clear them. Set up again
  // for every band, as the thread may have put other layers together since.
  thread_local Components components;
  thread_local uint8_t stored[4 * kSegment];
  thread_local uint8_t samples[kSegment];
  const size_t first = size_t(span < kSegment ? span : kSegment);
  for (int k = 0; k < kComponents; ++k)
    std::memset(components.row[k], startOf(canvas.start, k), first);
  uint8_t* out = static_cast<uint8_t*>(pixels);
  for (int32_t y = 0; y < spans; ++y) {
    for (uint64_t x = 0; x < span; x += kSegment) {
      const size_t n = size_t(span - x < kSegment ? span - x : kSegment);
      Components& c = components;
      for (int k = 0; k < kComponents; ++k)
        if (restored & (1u << k)) std::memset(c.row[k], startOf(canvas.start, k), n);
      if (canvas.converter && sampleBytes == 4) {
        for (int k = 0; k < 3; ++k) std::memset(c.floatPlane[k], 0, n * sizeof c.floatPlane[k][0]);
      } else if (canvas.converter) {
        for (int k = 0; k < kPlaneCount; ++k) std::memset(c.plane[k], 0, n * sizeof c.plane[k][0]);
      }
      for (size_t f = 0; f < planCount_; ++f) {
        FeedPlan& plan = plans_[f];
        const int slot = plan.feed.slot;
        size_t count = 0;
        if (slot >= kPlaneSlot && slot < kPlaneSlot + kPlaneCount) {
          if (plan.finished) continue;
          const size_t want = sampleBytes * n;
          const size_t got = plan.feed.stream->pull(stored, want);
          plan.finished = got < want;
          const int k = slot - kPlaneSlot;
          if (sampleBytes == 4) {
            if (k < 3) gatherFloatPlane(stored, got / 4, c.floatPlane[k], &clipped);
          } else {
            gatherPlane(stored, got / sampleBytes, sampleBytes == 2, c.plane[k]);
          }
          continue;
        }
        if (plan.finished) {
          // Nothing more: what it changed goes back to the start.
        } else if (bitmap) {
          const size_t want = (n + 7) / 8;
          const size_t got = plan.feed.stream->pull(stored, want);
          plan.finished = got < want;
          if (slot == kBitmapSlot) applyBits(c, stored, got * 8 < n ? got * 8 : n);
          continue;
        } else if (plan.direct) {
          // Gray lands in red and is copied to green and blue.
          const int k = slot == kAlphaSlot ? kAlpha : slot == kGraySlot ? kRed : slot;
          if (wide) {
            const size_t got = plan.feed.stream->pull(stored, sampleBytes * n);
            count = convertStored(canvas.bits, stored, got, slot == kAlphaSlot, c.row[k], &clipped);
            plan.finished = got < sampleBytes * n;
          } else {
            count = plan.feed.stream->pull(c.row[k], n);
            plan.finished = count < n;
          }
          if (slot == kGraySlot) {
            std::memcpy(c.row[kGreen], c.row[kRed], count);
            std::memcpy(c.row[kBlue], c.row[kRed], count);
          }
        } else {
          const size_t want = sampleBytes * n;
          const size_t got = plan.feed.stream->pull(stored, want);
          plan.finished = got < want;
          const uint8_t* taken = stored;
          count = got;
          if (wide) {
            count = convertStored(canvas.bits, stored, got, slot == kAlphaSlot, samples, &clipped);
            taken = samples;
          }
          apply(c, slot, taken, count, canvas.palette);
          continue;
        }
        // A direct channel's pixels past its samples keep the start.
        if (plan.direct && count < n) {
          for (int k = 0; k < kComponents; ++k)
            if (componentsOf(slot) & (1u << k))
              std::memset(c.row[k] + count, startOf(canvas.start, k), n - count);
        }
      }
      if (canvas.converter && sampleBytes == 4) {
        const uint32_t* const planes[3] = {c.floatPlane[0], c.floatPlane[1], c.floatPlane[2]};
        canvas.converter->convertFloats(planes, n, c.row[kRed], c.row[kGreen], c.row[kBlue]);
      } else if (canvas.converter) {
        const uint16_t* const planes[kPlaneCount] = {c.plane[0], c.plane[1], c.plane[2], c.plane[3]};
        canvas.converter->convert(planes, n, c.row[kRed], c.row[kGreen], c.row[kBlue]);
      }
      if (canvas.alphaRuns) canvas.alphaRuns->alphaRun(firstPixel + uint64_t(y) * span + x, c.row[kAlpha], n);
      store(c, n, canvas.order, out);
      out += 4 * n;
    }
  }
  clipped_ += clipped;
}
