// Putting a layer's channels together into its pixels, with every
// conversion on the way to 8-bit RGBA: 16-bit samples to 8 bits, 32-bit
// linear floats through the sRGB curve, gray to red = green = blue, palette
// indices to colours, bitmap bits to black and white. The channels are read side by side, a row segment at a time, and
// each pixel is written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "psd/channel_decoders.h"
#include "psd/document_kind.h"
#include "psd/psd_document.h"

// Stored bytes of one row of `width` samples; a bitmap row is padded to a
// whole byte.
inline uint64_t storedRowBytes(SampleBits bits, int32_t width) {
  if (width <= 0) return 0;
  switch (bits) {
    case SampleBits::kOne: return (uint64_t(width) + 7) / 8;
    case SampleBits::kSixteen: return 2 * uint64_t(width);
    case SampleBits::kThirtyTwo: return 4 * uint64_t(width);
    case SampleBits::kEight: break;
  }
  return uint64_t(width);
}

// round(v / 257) in integers: the rounding the common converters use, so
// 0 stays 0, 65535 becomes 255 and every 8-bit value v * 257 comes back.
inline uint8_t sixteenToEight(uint32_t v) { return uint8_t((v + 128) / 257); }

// A 32-bit sample, the bits of a big-endian IEEE-754 float in linear light,
// as 8 bits: NaN is 0, the value is clamped to 0..1, colour goes through the
// sRGB curve (IEC 61966-2-1) and alpha does not, then round half up. Exactly
// what that formula gives in double precision, looked up by the float's bits.
uint8_t linearColourToEight(uint32_t floatBits);
uint8_t linearAlphaToEight(uint32_t floatBits);
// True for a colour sample an 8-bit file cannot hold: above 1.0, infinity
// included, NaN not.
inline bool clippedAboveOne(uint32_t floatBits) {
  return floatBits > 0x3F800000u && floatBits <= 0x7F800000u;
}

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
constexpr int kPlaneCount = 4;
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

// Turns a segment of gathered planes into red, green and blue. Each plane
// holds n samples as stored (8 or 16 bits, in host order); planes no channel
// fed are 0, as missing bytes are. A converter for 32-bit documents takes
// planes of float bits instead, through convertFloats. May run on several
// threads at once.
class SegmentConverter {
 public:
  virtual ~SegmentConverter() = default;
  virtual void convert(const uint16_t* const planes[kPlaneCount], size_t n, uint8_t* red,
                       uint8_t* green, uint8_t* blue) const;
  virtual void convertFloats(const uint32_t* const planes[3], size_t n, uint8_t* red,
                             uint8_t* green, uint8_t* blue) const;
};

// Lab (D50) to sRGB in closed form: L* = 100 v / 255 and a*, b* = v - 128
// at 8 bits; L* = 100 v / 65535 and a*, b* = (v - 32768) / 256 at 16 bits;
// then XYZ, Bradford-adapted linear sRGB, clipped, the sRGB curve, rounded.
std::shared_ptr<const SegmentConverter> labConverter(SampleBits bits);

// Linear RGB of other primaries to sRGB, for 32-bit documents: each pixel's
// floats (NaN 0, clamped to 0..1) times `toLinearSrgb`, clipped to 0..1,
// through the sRGB curve and rounded half up, all in double precision.
std::shared_ptr<const SegmentConverter> linearPrimariesConverter(const double (&toLinearSrgb)[3][3]);

// The sRGB curve of a linear value, clipped to 0..1 (NaN 0), as 8 bits:
// exactly what the formula gives in double precision.
uint8_t linearDoubleToEight(double linear);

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
