// A mask channel's decoding: planned by the document wherever the channel
// lies (a group's mask is read ahead of its layers), run on any thread,
// into a plane of the part wanted or a row at a time.
#include <algorithm>
#include <cstring>

#include "psd/channel_decoders.h"
#include "psd/channel_pass.h"
#include "psd/channel_placement.h"
#include "psd/checked_size.h"
#include "psd/pixel_assembly.h"
#include "psd/pixel_budget.h"
#include "psd/psd_document.h"

// A mask channel and the part of its rectangle that is wanted.
struct MaskDecode::Plan {
  explicit Plan(const InputSource& in) : source(in) {}

  const InputSource& source;
  ChannelData channel;
  int64_t left = 0, top = 0, width = 0, height = 0;  // the mask's rectangle
  DocumentArea wanted;  // inside it
  uint8_t outside = 0;

  size_t sampleBytes() const {
    return channel.bits == SampleBits::kSixteen ? 2 : channel.bits == SampleBits::kThirtyTwo ? 4 : 1;
  }
  // Decodes the next row of the rectangle; with `out`, its wanted columns
  // go there, 8 bits each.
  void passRow(ChannelStream& stream, uint8_t* out) const;
};

MaskDecode::MaskDecode() = default;
MaskDecode::~MaskDecode() = default;
MaskDecode::MaskDecode(MaskDecode&&) noexcept = default;
MaskDecode& MaskDecode::operator=(MaskDecode&&) noexcept = default;

namespace {

// Stored mask samples to 8 bits: 16-bit ones as colours are, 32-bit ones
// as their value clamped to 0..1, x 255, rounded (as alpha is).
void maskToEight(SampleBits bits, const uint8_t* stored, size_t samples, uint8_t* out) {
  for (size_t i = 0; i < samples; ++i) {
    if (bits == SampleBits::kSixteen) {
      out[i] = sixteenToEight(uint32_t(stored[2 * i]) << 8 | stored[2 * i + 1]);
    } else if (bits == SampleBits::kThirtyTwo) {
      const uint8_t* b = stored + 4 * i;
      out[i] = linearAlphaToEight(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 |
                                  uint32_t(b[2]) << 8 | b[3]);
    } else {
      out[i] = stored[i];
    }
  }
}

}  // namespace

void MaskDecode::Plan::passRow(ChannelStream& stream, uint8_t* out) const {
  // The columns wanted are kept, a segment at a time.
  constexpr size_t kSegment = 4096;
  const size_t bytes = sampleBytes();
  uint8_t stored[4 * kSegment];
  uint8_t samples[kSegment];
  const bool whole = wanted.left == left && wanted.right == left + width;
  for (int64_t x = 0; x < width; x += int64_t(kSegment)) {
    const size_t n = size_t(std::min<int64_t>(width - x, int64_t(kSegment)));
    // 8-bit values of a row wanted whole go straight where they belong.
    if (out && whole && channel.bits == SampleBits::kEight) {
      const size_t got = stream.pull(out + x, n);
      if (got < n) std::memset(out + x + got, 0, n - got);
      continue;
    }
    const size_t got = stream.pull(stored, n * bytes) / bytes;
    // A channel that ends early leaves the rest at 0, as missing bytes are.
    if (got < n) std::memset(stored + got * bytes, 0, (n - got) * bytes);
    if (!out) continue;
    const int64_t from = std::max<int64_t>(x, wanted.left - left);
    const int64_t to = std::min<int64_t>(x + int64_t(n), wanted.right - left);
    if (from >= to) continue;
    uint8_t* into = out + (from - (wanted.left - left));
    if (channel.bits == SampleBits::kEight) {
      std::memcpy(into, stored + size_t(from - x), size_t(to - from));
    } else {
      maskToEight(channel.bits, stored + size_t(from - x) * bytes, size_t(to - from), samples);
      std::memcpy(into, samples, size_t(to - from));
    }
  }
}

bool MaskDecode::run(MaskPlane* plane) const {
  if (!plan_) return false;
  const Plan& p = *plan_;
  plane->left = int32_t(p.wanted.left);
  plane->top = int32_t(p.wanted.top);
  plane->width = int32_t(p.wanted.right - p.wanted.left);
  plane->height = int32_t(p.wanted.bottom - p.wanted.top);
  plane->outside = p.outside;
  const uint64_t count = uint64_t(plane->width) * uint64_t(plane->height);
  if (count == 0) return true;
  if (!plane->reserve(count)) return false;
  // Every row down to the last one wanted goes through the decoder.
  ChannelStream stream(p.source, p.channel, wholeInputInMemory(p.source));
  const int64_t firstKept = p.wanted.top - p.top;
  const int64_t lastRow = p.wanted.bottom - p.top;
  for (int64_t y = 0; y < lastRow; ++y) {
    uint8_t* row = y >= firstKept ? plane->values.get() + uint64_t(y - firstKept) * uint64_t(plane->width)
                                  : nullptr;
    p.passRow(stream, row);
  }
  return true;
}

struct MaskRows::State {
  explicit State(const MaskDecode::Plan& p)
      : plan(p), stream(p.source, p.channel, wholeInputInMemory(p.source)) {}
  const MaskDecode::Plan& plan;
  ChannelStream stream;
  int64_t next = 0;  // the next row of the rectangle to decode
};

MaskRows::MaskRows() = default;
MaskRows::~MaskRows() = default;
MaskRows::MaskRows(MaskRows&&) noexcept = default;
MaskRows& MaskRows::operator=(MaskRows&&) noexcept = default;

bool MaskRows::start(const MaskDecode& decode) {
  state_.reset();
  if (!decode.plan_) return false;
  const MaskDecode::Plan& p = *decode.plan_;
  none_.left = row_.left = int32_t(p.wanted.left);
  none_.outside = row_.outside = p.outside;
  none_.width = 0;
  none_.height = 0;
  row_.width = int32_t(p.wanted.right - p.wanted.left);
  row_.height = 1;
  if (p.wanted.bottom <= p.wanted.top || row_.width <= 0) return true;  // none of it wanted
  if (!row_.reserve(uint64_t(row_.width))) return false;
  state_ = std::make_unique<State>(p);
  return true;
}

const MaskPlane& MaskRows::row(int64_t y) {
  if (!state_) return none_;
  const MaskDecode::Plan& p = state_->plan;
  if (y < p.wanted.top || y >= p.wanted.bottom) return none_;
  const int64_t wanted = y - p.top;
  if (wanted >= state_->next) {
    // The rows above it go through the decoder too.
    while (state_->next < wanted) {
      p.passRow(state_->stream, nullptr);
      ++state_->next;
    }
    p.passRow(state_->stream, row_.values.get());
    ++state_->next;
    row_.top = int32_t(y);
  }
  return row_;
}

void MaskRows::end() { state_.reset(); }

bool PsdDocument::planMask(int index, const DocumentArea& area, MaskDecode* decode) const {
  decode->plan_.reset();
  if (!pass_ || mergedImageLayers_ || !pass_->fromRecords || index < 0 || index >= layerCount())
    return false;
  const LayerRecord& record = records_[size_t(index)];
  const LayerMask& mask = record.mask;
  if (!mask.present || !mask.hasChannel) return false;
  uint64_t at = pass_->layerStarts[size_t(index)];
  const ChannelInfo* channel = nullptr;
  for (const ChannelInfo& c : record.channelInfo) {
    if (c.id == mask.channelId) {
      channel = &c;
      break;
    }
    at += c.length;
  }
  if (!channel) return false;
  const int64_t width = int64_t(mask.right) - mask.left;
  const int64_t height = int64_t(mask.bottom) - mask.top;
  if (width > INT32_MAX || height > INT32_MAX) return false;
  auto plan = std::make_unique<MaskDecode::Plan>(pass_->data.source());
  plan->left = mask.left;
  plan->top = mask.top;
  plan->width = width > 0 ? width : 0;
  plan->height = height > 0 ? height : 0;
  plan->outside = mask.defaultColour;
  DocumentArea& wanted = plan->wanted;
  wanted.left = std::max<int64_t>(area.left, mask.left);
  wanted.top = std::max<int64_t>(area.top, mask.top);
  wanted.right = std::min<int64_t>(area.right, mask.left + plan->width);
  wanted.bottom = std::min<int64_t>(area.bottom, mask.top + plan->height);
  if (wanted.right <= wanted.left || wanted.bottom <= wanted.top) {
    wanted = DocumentArea();  // none of it: the default colour everywhere
    decode->plan_ = std::move(plan);
    return true;
  }
  // Decoding passes over every row above the wanted ones: the mask may be
  // no larger than a layer's pixels may be.
  uint64_t bytes = 0;
  if (!checked::mul(uint64_t(plan->width) * uint64_t(plan->height), sizeof(PackedPixel), &bytes) ||
      bytes > pixelBudget(limits_, pass_->documentSize)) {
    return false;
  }
  SpanReader in = pass_->data;
  bool cutByFileEnd = false;
  const uint64_t dataEnd = channelDataEnd(in, &cutByFileEnd);
  const uint64_t end = checked::saturatingAdd(at, channel->length);
  const ChannelPlace place{at, end < dataEnd ? end : dataEnd, kNoSlot};
  uint64_t dataStart = 0;
  const uint16_t code = readCode(in, place, true, &dataStart);
  const ChannelFormat format{kind_.bits, kind_.format.rowCountBytes()};
  plan->channel = channelData(code, dataStart, place.limit, int32_t(plan->width),
                              int32_t(plan->height), true, format);
  decode->plan_ = std::move(plan);
  return true;
}
