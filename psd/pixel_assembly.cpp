#include "psd/pixel_assembly.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Pixels put together at a time: a multiple of 8, so bitmap segments start
// on a byte.
constexpr size_t kSegment = 4096;

// One segment's components, one row of bytes each.
struct Components {
  uint8_t red[kSegment];
  uint8_t green[kSegment];
  uint8_t blue[kSegment];
  uint8_t alpha[kSegment];
};

void fill(Components& c, PackedPixel start, size_t n) {
  std::memset(c.alpha, int(start >> 24), n);
  std::memset(c.red, int((start >> 16) & 0xFF), n);
  std::memset(c.green, int((start >> 8) & 0xFF), n);
  std::memset(c.blue, int(start & 0xFF), n);
}

// Written as a select rather than a branch so that it vectorizes.
void raiseAlpha(uint8_t* alpha, const uint8_t* samples, size_t n) {
  for (size_t i = 0; i < n; ++i) alpha[i] = samples[i] != 0 ? samples[i] : alpha[i];
}

void applyIndices(Components& c, const uint8_t* samples, size_t n, const Palette* palette) {
  for (size_t i = 0; i < n; ++i) {
    const PackedPixel colour = palette ? (*palette)[samples[i]] : kOpaqueBlack;
    c.alpha[i] = uint8_t(colour >> 24);
    c.red[i] = uint8_t(colour >> 16);
    c.green[i] = uint8_t(colour >> 8);
    c.blue[i] = uint8_t(colour);
  }
}

// Most significant bit first; 1 is black, 0 white; always opaque.
void applyBits(Components& c, const uint8_t* bytes, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t level = (bytes[i >> 3] & (0x80u >> (i & 7))) ? 0 : 255;
    c.red[i] = c.green[i] = c.blue[i] = level;
    c.alpha[i] = 255;
  }
}

// One channel's samples for the first `n` pixels of the segment.
void apply(Components& c, int slot, const uint8_t* samples, size_t n, const Palette* palette) {
  switch (slot) {
    case kAlphaSlot: raiseAlpha(c.alpha, samples, n); break;
    case kRedSlot: std::memcpy(c.red, samples, n); break;
    case kGreenSlot: std::memcpy(c.green, samples, n); break;
    case kBlueSlot: std::memcpy(c.blue, samples, n); break;
    case kGraySlot:
      std::memcpy(c.red, samples, n);
      std::memcpy(c.green, samples, n);
      std::memcpy(c.blue, samples, n);
      break;
    case kIndexSlot: applyIndices(c, samples, n, palette); break;
    default: break;
  }
}

void store(const Components& c, size_t n, PixelOrder order, uint8_t* out) {
  if (order == PixelOrder::kRgbaBytes) {
    for (size_t i = 0; i < n; ++i) {
      out[4 * i] = c.red[i];
      out[4 * i + 1] = c.green[i];
      out[4 * i + 2] = c.blue[i];
      out[4 * i + 3] = c.alpha[i];
    }
    return;
  }
  PackedPixel* words = reinterpret_cast<PackedPixel*>(out);
  for (size_t i = 0; i < n; ++i)
    words[i] = uint32_t(c.alpha[i]) << 24 | uint32_t(c.red[i]) << 16 | uint32_t(c.green[i]) << 8 |
               c.blue[i];
}

}  // namespace

void assembleLayer(const LayerCanvas& canvas, const ChannelFeed* feeds, size_t feedCount) {
  if (!canvas.pixels || canvas.width <= 0 || canvas.height <= 0) return;
  const bool sixteen = canvas.bits == SampleBits::kSixteen;
  const bool bitmap = canvas.bits == SampleBits::kOne;
  const uint64_t width = uint64_t(canvas.width);
  // One segment of stored bytes, and its samples once converted.
  std::vector<uint8_t> stored(sixteen ? 2 * kSegment : kSegment);
  std::vector<uint8_t> samples(kSegment);
  std::vector<bool> finished(feedCount, false);
  auto components = std::make_unique<Components>();
  uint8_t* out = static_cast<uint8_t*>(canvas.pixels);
  for (int32_t y = 0; y < canvas.height; ++y) {
    for (uint64_t x = 0; x < width; x += kSegment) {
      const size_t n = size_t(width - x < kSegment ? width - x : kSegment);
      fill(*components, canvas.start, n);
      for (size_t f = 0; f < feedCount; ++f) {
        if (finished[f]) continue;
        const ChannelFeed& feed = feeds[f];
        if (bitmap) {
          const size_t want = (n + 7) / 8;
          const size_t got = feed.stream->pull(stored.data(), want);
          if (got < want) finished[f] = true;
          if (feed.slot == kBitmapSlot) applyBits(*components, stored.data(), got * 8 < n ? got * 8 : n);
          continue;
        }
        const size_t want = sixteen ? 2 * n : n;
        const size_t got = feed.stream->pull(stored.data(), want);
        if (got < want) finished[f] = true;
        const uint8_t* taken = stored.data();
        size_t count = got;
        if (sixteen) {
          count = got / 2;
          for (size_t i = 0; i < count; ++i)
            samples[i] = sixteenToEight((uint32_t(stored[2 * i]) << 8) | stored[2 * i + 1]);
          taken = samples.data();
        }
        apply(*components, feed.slot, taken, count, canvas.palette);
      }
      store(*components, n, canvas.order, out);
      out += 4 * n;
    }
  }
}
