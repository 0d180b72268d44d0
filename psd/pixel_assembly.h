// Putting a layer's channels together into its pixels, with every
// conversion on the way to 8-bit RGBA: 16-bit samples to 8 bits, 32-bit
// linear floats through the sRGB curve (sample_conversions.h), gray to red
// = green = blue, palette indices to colours, bitmap bits to black and
// white, planes of Lab, CMYK or a profile through a converter
// (segment_converters.h). The channels are read side by side, a row segment
// at a time, and each pixel is written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "psd/channel_decoders.h"
#include "psd/document_kind.h"
#include "psd/pixel_types.h"
#include "psd/sample_conversions.h"
#include "psd/segment_converters.h"

// What a channel feeds. Gray feeds red, green and blue alike; an index feeds
// the whole pixel from the palette; a bitmap bit makes it black or white.
enum Slot : int {
  kAlphaSlot = -1,
  kRedSlot = 0,
  kGreenSlot = 1,
  kBlueSlot = 2,
  kGraySlot = 3,
  kIndexSlot = 4,
  kBitmapSlot = 5,
  kPlaneSlot = 6,  // planes 0 to 3 of a converted mode: L, a, b or C, M, Y, K
  kNoSlot = 10,
};
constexpr int kSlotCount = kNoSlot + 1;  // alpha to bitmap, as slot + 1
// A layer has one channel per ID, but the records may list one thousands of
// times, and each can cost a pass over the whole buffer for a few bytes of
// file (a cut-off ZIP row is filled out with its last value). Past this
// many, channels feeding the same component are passed over.
constexpr int kMaxChannelsPerSlot = 4;

constexpr PackedPixel kOpaqueBlack = 0xFF000000u;
constexpr PackedPixel kTransparent = 0x00000000u;

// An indexed document's colours: 256 words, index 0 first.
using Palette = PackedPixel[256];

// One channel of the layer and the slot it feeds, in the layer's order.
struct ChannelFeed {
  ChannelStream* stream;
  int slot;
};

struct LayerCanvas {
  void* pixels = nullptr;  // width x height pixels in `order`
  int32_t width = 0;
  int32_t height = 0;
  PackedPixel start = kOpaqueBlack;  // what no channel changes
  SampleBits bits = SampleBits::kEight;
  const Palette* palette = nullptr;
  const SegmentConverter* converter = nullptr;  // for planes
  PixelOrder order = PixelOrder::kPackedArgb;
  AlphaRuns* alphaRuns = nullptr;  // sees each segment's alpha before it is stored
};

// Every pixel starts as `start`; then each channel in order changes it by
// its slot with its next sample, until the channel has no more. An alpha
// sample of 0 leaves alpha as it was: alpha is only ever raised from the
// start. Samples past the last pixel are not taken. Returns how many colour
// samples were above 1.0 (32 bits only) and clipped.
uint64_t assembleLayer(const LayerCanvas& canvas, const ChannelFeed* feeds, size_t feedCount);

// The same a band of rows at a time, top to bottom: each call takes the
// channels' next samples, so the rows come out as assembleLayer gives them.
// The canvas's pixels are not used; each band goes where the caller says.
// The feeds must outlive it.
class LayerAssembler {
 public:
  LayerAssembler(const LayerCanvas& canvas, const ChannelFeed* feeds, size_t feedCount);
  ~LayerAssembler();
  LayerAssembler(const LayerAssembler&) = delete;
  LayerAssembler& operator=(const LayerAssembler&) = delete;

  // The next `rows` rows into `out`, in the canvas's order; `firstRow` is
  // the layer row they start at, as the alpha runs see it.
  void assembleRows(void* out, int32_t firstRow, int32_t rows);
  uint64_t clippedSamples() const { return clipped_; }

 private:
  // How one channel takes part in every segment.
  struct FeedPlan {
    ChannelFeed feed{nullptr, kNoSlot};
    // The first to change its components and plain samples of red, green,
    // blue, gray, or alpha over a transparent start: it can be decoded
    // straight into its component's row.
    bool direct = false;
    bool finished = false;
  };
  static constexpr size_t kMaxFeeds = size_t(kMaxChannelsPerSlot) * kSlotCount;
  LayerCanvas canvas_;
  FeedPlan plans_[kMaxFeeds];
  size_t planCount_ = 0;
  unsigned restored_ = 0;
  uint64_t clipped_ = 0;
};
