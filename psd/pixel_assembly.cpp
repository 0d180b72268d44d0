#include "psd/pixel_assembly.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

double srgbCurve(double v) { return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

float floatOf(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The reference conversion of one float: what the lookup must give.
int referenceEight(uint32_t bits, bool curve) {
  const double v = double(floatOf(bits));
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 1) return 255;
  return int(std::floor((curve ? srgbCurve(v) : v) * 255 + 0.5));
}

// For each 8-bit result k, the least float bits in 0..1 that give k or more.
// Non-negative floats order like their bits and the conversion only rises,
// so a search over the bits finds them exactly. Looked up by the bits'
// top part: each bucket of 2^15 neighbouring floats holds at most one step
// (checked when built; a bucket that held more would search instead), so a
// sample costs one load from each of two small tables and one comparison.
// The step is kept as its place in the bucket, 16 bits: the tables (96 KiB)
// stay in the processor's nearer caches.
struct FloatThresholds {
  static constexpr int kBucketShift = 15;
  static constexpr uint32_t kOne = 0x3F800000u;
  static constexpr size_t kBuckets = (kOne >> kBucketShift) + 1;
  static constexpr uint32_t kInBucket = (1u << kBucketShift) - 1;

  explicit FloatThresholds(bool curve) : base(kBuckets), step(kBuckets) {
    for (int k = 1; k <= 255; ++k) {
      uint32_t low = 0, high = kOne;  // referenceEight(high) >= k always
      while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (referenceEight(mid, curve) >= k) {
          high = mid;
        } else {
          low = mid + 1;
        }
      }
      least[k - 1] = low;
    }
    for (size_t b = 0; b < kBuckets; ++b) {
      const uint32_t first = uint32_t(b) << kBucketShift;
      const uint32_t last = first + kInBucket;
      base[b] = search(first);
      const uint8_t top = search(last < kOne ? last : kOne);
      // No step: the base; one: the base below it, one more from it on.
      step[b] = top == base[b]       ? kNoStep
                : top == base[b] + 1 ? uint16_t(least[base[b]] & kInBucket)
                                     : kSearch;
    }
  }

  uint8_t lookup(uint32_t bits) const {
    // Negative values, NaN of either sign and -0 are 0; past 1.0, 255.
    if (bits >= 0x7F800001u) return 0;
    if (bits >= kOne) return 255;
    const size_t b = bits >> kBucketShift;
    const uint32_t at = step[b];
    if (at == kSearch) return search(bits);
    return uint8_t(base[b] + ((bits & kInBucket) >= at ? 1 : 0));
  }

  // How many steps lie at or below `bits`.
  uint8_t search(uint32_t bits) const {
    int count = 0;
    for (int s = 128; s > 0; s >>= 1)
      if (count + s <= 255 && least[count + s - 1] <= bits) count += s;
    return uint8_t(count);
  }

  // Past every place in a bucket, and the mark of a bucket to search.
  static constexpr uint16_t kNoStep = 0xFFFF;
  static constexpr uint16_t kSearch = 0xFFFE;
  static_assert(kInBucket < kSearch, "a place in a bucket is never a mark");
  uint32_t least[255];
  std::vector<uint8_t> base;
  std::vector<uint16_t> step;
};

const FloatThresholds& colourThresholds() {
  static const FloatThresholds thresholds(true);
  return thresholds;
}

const FloatThresholds& alphaThresholds() {
  static const FloatThresholds thresholds(false);
  return thresholds;
}

}  // namespace

uint8_t linearColourToEight(uint32_t floatBits) { return colourThresholds().lookup(floatBits); }

uint8_t linearAlphaToEight(uint32_t floatBits) { return alphaThresholds().lookup(floatBits); }

namespace {

// The reference conversion of one double in 0..1.
int referenceDoubleEight(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return int(std::floor(srgbCurve(v) * 255 + 0.5));
}

double doubleOf(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// For each 8-bit result k, the least double in 0..1 that gives k or more,
// found as for floats: non-negative doubles order like their bits.
struct DoubleThresholds {
  DoubleThresholds() {
    const uint64_t one = 0x3FF0000000000000ull;
    for (int k = 1; k <= 255; ++k) {
      uint64_t low = 0, high = one;
      while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (referenceDoubleEight(doubleOf(mid)) >= k) {
          high = mid;
        } else {
          low = mid + 1;
        }
      }
      least[k - 1] = doubleOf(low);
    }
  }
  double least[255];
};

}  // namespace

uint8_t linearDoubleToEight(double linear) {
  static const DoubleThresholds thresholds;
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 255;
  // The float nearest starts the count; the thresholds settle it.
  const float near = float(linear);
  uint32_t bits;
  std::memcpy(&bits, &near, sizeof bits);
  int k = linearColourToEight(bits);
  while (k > 0 && linear < thresholds.least[k - 1]) --k;
  while (k < 255 && linear >= thresholds.least[k]) ++k;
  return uint8_t(k);
}

// A converter is given the planes of the depth it was made for; the other
// kind gives black.
void SegmentConverter::convert(const uint16_t* const[kPlaneCount], size_t n, uint8_t* red,
                               uint8_t* green, uint8_t* blue) const {
  std::memset(red, 0, n);
  std::memset(green, 0, n);
  std::memset(blue, 0, n);
}

void SegmentConverter::convertFloats(const uint32_t* const[3], size_t n, uint8_t* red,
                                     uint8_t* green, uint8_t* blue) const {
  std::memset(red, 0, n);
  std::memset(green, 0, n);
  std::memset(blue, 0, n);
}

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

double inverseLabCurve(double t) {
  constexpr double kDelta = 6.0 / 29.0;
  return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
}

uint8_t encodeSrgb(double linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 255;
  return uint8_t(std::floor(srgbCurve(linear) * 255 + 0.5));
}

class LabConverter : public SegmentConverter {
 public:
  explicit LabConverter(SampleBits bits) : sixteen_(bits == SampleBits::kSixteen) {}

  void convert(const uint16_t* const planes[kPlaneCount], size_t n, uint8_t* red, uint8_t* green,
               uint8_t* blue) const override {
    // The ICC D50 white, and XYZ (D50) to linear sRGB: the sRGB primaries
    // and D65 white adapted to D50 by Bradford, inverted.
    constexpr double kWhiteX = 0.9642, kWhiteZ = 0.8249;
    constexpr double kToSrgb[3][3] = {{3.1341863642, -1.6172089590, -0.4906940640},
                                      {-0.9787485042, 1.9161300968, 0.0334333992},
                                      {0.0719639278, -0.2289938735, 1.4057537329}};
    for (size_t i = 0; i < n; ++i) {
      double l, a, b;
      if (sixteen_) {
        l = 100.0 * planes[0][i] / 65535;
        a = (double(planes[1][i]) - 32768) / 256;
        b = (double(planes[2][i]) - 32768) / 256;
      } else {
        l = 100.0 * planes[0][i] / 255;
        a = double(planes[1][i]) - 128;
        b = double(planes[2][i]) - 128;
      }
      const double fy = (l + 16) / 116;
      const double x = kWhiteX * inverseLabCurve(fy + a / 500);
      const double y = inverseLabCurve(fy);
      const double z = kWhiteZ * inverseLabCurve(fy - b / 200);
      red[i] = encodeSrgb(kToSrgb[0][0] * x + kToSrgb[0][1] * y + kToSrgb[0][2] * z);
      green[i] = encodeSrgb(kToSrgb[1][0] * x + kToSrgb[1][1] * y + kToSrgb[1][2] * z);
      blue[i] = encodeSrgb(kToSrgb[2][0] * x + kToSrgb[2][1] * y + kToSrgb[2][2] * z);
    }
  }

 private:
  bool sixteen_;
};

}  // namespace

std::shared_ptr<const SegmentConverter> labConverter(SampleBits bits) {
  return std::make_shared<LabConverter>(bits);
}

namespace {

// A 32-bit sample as a linear value: NaN 0, clamped to 0..1.
double clampedLinear(uint32_t bits) {
  if (bits >= 0x7F800001u) return 0;  // NaN of either sign, and every negative
  if (bits >= 0x3F800000u) return 1;
  return double(floatOf(bits));
}

class LinearPrimariesConverter : public SegmentConverter {
 public:
  explicit LinearPrimariesConverter(const double (&toLinearSrgb)[3][3]) {
    std::memcpy(m_, toLinearSrgb, sizeof m_);
  }

  void convertFloats(const uint32_t* const planes[3], size_t n, uint8_t* red, uint8_t* green,
                     uint8_t* blue) const override {
    for (size_t i = 0; i < n; ++i) {
      const double r = clampedLinear(planes[0][i]);
      const double g = clampedLinear(planes[1][i]);
      const double b = clampedLinear(planes[2][i]);
      red[i] = linearDoubleToEight(m_[0][0] * r + m_[0][1] * g + m_[0][2] * b);
      green[i] = linearDoubleToEight(m_[1][0] * r + m_[1][1] * g + m_[1][2] * b);
      blue[i] = linearDoubleToEight(m_[2][0] * r + m_[2][1] * g + m_[2][2] * b);
    }
  }

 private:
  double m_[3][3];
};

}  // namespace

std::shared_ptr<const SegmentConverter> linearPrimariesConverter(const double (&toLinearSrgb)[3][3]) {
  return std::make_shared<LinearPrimariesConverter>(toLinearSrgb);
}

namespace {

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

// Big-endian floats to 8 bits; colour samples above 1.0 are counted.
void convertThirtyTwo(const uint8_t* stored, size_t samples, bool alpha, uint8_t* out,
                      uint64_t* clipped) {
  const FloatThresholds& table = alpha ? alphaThresholds() : colourThresholds();
  uint64_t above = 0;
  for (size_t i = 0; i < samples; ++i) {
    const uint8_t* b = stored + 4 * i;
    const uint32_t bits = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    out[i] = table.lookup(bits);
    above += clippedAboveOne(bits) ? 1 : 0;
  }
  if (!alpha) *clipped += above;
}

// Stored samples to 8 bits, as many as `got` bytes hold whole.
size_t convertStored(SampleBits bits, const uint8_t* stored, size_t got, bool alpha, uint8_t* out,
                     uint64_t* clipped) {
  if (bits == SampleBits::kThirtyTwo) {
    convertThirtyTwo(stored, got / 4, alpha, out, clipped);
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
