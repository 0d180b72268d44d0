// The channel pass: every layer's channels, in record order, into its buffer.
//
// Each channel is a u16 compression code followed by its data, in rows of
// width samples (one byte each, two for 16 bits, four for 32, one bit for a
// bitmap):
//   0 raw       height rows
//   1 PackBits  height row byte counts (u16, u32 in the large format), then
//               the rows' packets
//   2 ZIP       one zlib stream of the rows
//   3 ZIP       the same, each row's samples stored as differences (at 32
//               bits, each byte of the row split into byte planes)
//
// Where the channel lengths in the records add up to the channel data, the
// channels are placed by those lengths and fed by their IDs. Otherwise the
// pass falls back to reading channels back to back, each ending where its
// decoding stops, fed by position. Both go through one loop; only the small
// layout step below differs.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "psd/channel_decoders.h"
#include "psd/channel_pass.h"
#include "psd/checked_size.h"
#include "psd/layer_geometry.h"
#include "psd/pixel_assembly.h"
#include "psd/psd_document.h"
#include "psd/span_reader.h"

namespace {

// Layer information is padded after the channel data to a multiple of 4.
constexpr uint64_t kMaxLayerInfoPadding = 3;

// What a layer channel of this ID feeds: -1 alpha; 0, 1, 2 red, green, blue,
// or 0 the gray of a grayscale document.
int slotForChannelId(ColourModel model, int16_t id) {
  if (id == -1) return kAlphaSlot;
  if (model == ColourModel::kGray) return id == 0 ? int(kGraySlot) : int(kNoSlot);
  if (convertsPlanes(model))
    return id >= 0 && id < colourChannelsOf(model) ? kPlaneSlot + id : int(kNoSlot);
  return id >= kRedSlot && id <= kBlueSlot ? int(id) : int(kNoSlot);
}

// Fallback mapping by position: a layer of exactly one channel more than its
// colours (4 for RGB and Lab, 5 for CMYK, 2 for gray) has alpha first, as the
// editor writes it;
// otherwise the colours come in order and alpha not at all.
int targetSlot(ColourModel model, uint16_t channelCount, uint16_t position) {
  if (model == ColourModel::kGray) {
    if (channelCount == 2) return position == 0 ? int(kAlphaSlot) : int(kGraySlot);
    return position == 0 ? int(kGraySlot) : int(kNoSlot);
  }
  const int colours = colourChannelsOf(model);
  const int slot = channelCount == colours + 1 ? int(position) - 1 : int(position);
  if (slot < 0) return kAlphaSlot;
  if (slot >= colours) return kNoSlot;
  return convertsPlanes(model) ? kPlaneSlot + slot : slot;
}

bool hasAlphaChannel(const LayerRecord& record) {
  for (const ChannelInfo& channel : record.channelInfo)
    if (channel.id == -1) return true;
  return false;
}

// Where one channel lies and what it feeds.
struct ChannelPlace {
  uint64_t start;   // first byte: the compression code
  uint64_t limit;   // bytes at or past this are not the channel's
  int slot;
};

class ChannelLayout {
 public:
  ChannelLayout(bool fromRecords, uint64_t dataEnd, ColourModel model)
      : fromRecords_(fromRecords), dataEnd_(dataEnd), model_(model) {}

  bool fromRecords() const { return fromRecords_; }

  PackedPixel startValue(const LayerRecord& record) const {
    const uint16_t withAlpha = uint16_t(colourChannelsOf(model_) + 1);
    const bool alpha = fromRecords_ ? hasAlphaChannel(record) : record.channelCount == withAlpha;
    return alpha ? kTransparent : kOpaqueBlack;
  }

  // Whether channel j takes any bytes at all. By position each has at least
  // its code; from the records a channel may be of length 0.
  bool needsBytes(const LayerRecord& record, uint16_t j) const {
    return !fromRecords_ || record.channelInfo[j].length > 0;
  }
  bool needsBytes(const LayerRecord& record) const {
    for (uint16_t j = 0; j < record.channelCount; ++j)
      if (needsBytes(record, j)) return true;
    return false;
  }

  ChannelPlace place(const LayerRecord& record, uint16_t j, uint64_t at) const {
    if (!fromRecords_) return {at, dataEnd_, targetSlot(model_, record.channelCount, j)};
    const ChannelInfo& channel = record.channelInfo[j];
    const uint64_t end = checked::saturatingAdd(at, channel.length);
    return {at, end < dataEnd_ ? end : dataEnd_, slotForChannelId(model_, channel.id)};
  }

  // Where the next channel starts, given where this one's decoding stopped.
  uint64_t next(const LayerRecord& record, uint16_t j, const ChannelPlace& place,
                uint64_t decodedEnd) const {
    return fromRecords_ ? place.start + record.channelInfo[j].length : decodedEnd;
  }

 private:
  bool fromRecords_;
  uint64_t dataEnd_;
  ColourModel model_;
};

// The code at the start of a channel. From the records, a channel of no
// bytes is raw (all samples 0) and one of a single byte has no whole code.
uint16_t readCode(SpanReader& in, const ChannelPlace& place, bool fromRecords,
                  uint64_t* dataStart) {
  const uint64_t limit = place.limit < in.size() ? place.limit : in.size();
  const uint64_t bytes = limit > place.start ? limit - place.start : 0;
  if (fromRecords && bytes == 0) {
    *dataStart = place.start;
    return kRaw;
  }
  if (bytes < 2) {
    *dataStart = place.start + bytes;
    return kUnknownCode;
  }
  *dataStart = place.start + 2;
  in.seek(place.start);
  return in.readU16();
}

// How the channels of this document are stored.
struct ChannelFormat {
  SampleBits bits;
  int rowCountBytes;
};

// A channel's data from its code and where that code lies. PackBits row
// counts come right after the code in a layer.
ChannelData channelData(uint16_t code, uint64_t dataStart, uint64_t limit, int32_t width,
                        int32_t height, bool zipAllowed, const ChannelFormat& format) {
  ChannelData data;
  data.code = code;
  data.countsAt = dataStart;
  data.rows = height > 0 ? height : 0;
  data.dataAt = code == kPackBits ? dataStart + uint64_t(format.rowCountBytes) * uint64_t(data.rows)
                                  : dataStart;
  data.limit = limit;
  data.rowBytes = storedRowBytes(format.bits, width);
  data.countBytes = format.rowCountBytes;
  data.bits = format.bits;
  data.zipAllowed = zipAllowed;
  return data;
}

}  // namespace

bool PsdDocument::recordsAreConsistent(uint64_t channelDataStart) const {
  if (layerInfoEnd < channelDataStart) return false;
  uint64_t sum = 0;
  for (const LayerRecord& record : records)
    for (const ChannelInfo& channel : record.channelInfo)
      if (!checked::add(sum, channel.length, &sum)) return false;
  const uint64_t available = layerInfoEnd - channelDataStart;
  return sum <= available && available - sum <= kMaxLayerInfoPadding;
}

void PsdDocument::startChannelPass(const SpanReader& in) {
  pixelBytesHeld = 0;
  pass = std::make_unique<ChannelPass>(in);
  if (flatDocument) return;
  // Nothing past the layer info's end is channel data.
  pass->data = in.bounded(layerInfoEnd);
  pass->cutByFileEnd = pass->data.size() < layerInfoEnd;
  pass->at = in.tell();
  pass->fromRecords = recordsAreConsistent(pass->at);
  if (!pass->fromRecords) return;
  pass->layerStarts.reserve(records.size());
  uint64_t at = pass->at;
  for (const LayerRecord& record : records) {
    pass->layerStarts.push_back(at);
    for (const ChannelInfo& channel : record.channelInfo) at += channel.length;  // summed above
  }
}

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
  if (!plane->hold(count)) return false;
  // Every row down to the last one wanted goes through the decoder.
  ChannelStream stream(p.source, p.channel, wholeInputIfHeld(p.source));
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
      : plan(p), stream(p.source, p.channel, wholeInputIfHeld(p.source)) {}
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
  if (!row_.hold(uint64_t(row_.width))) return false;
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
  if (!pass || flatDocument || !pass->fromRecords || index < 0 || index >= count) return false;
  const LayerRecord& record = records[size_t(index)];
  const LayerMask& mask = record.mask;
  if (!mask.present || !mask.hasChannel) return false;
  uint64_t at = pass->layerStarts[size_t(index)];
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
  auto plan = std::make_unique<MaskDecode::Plan>(pass->data.source());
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
  uint64_t budget = 0;
  if (!checked::mul(uint64_t(plan->width) * uint64_t(plan->height), sizeof(PackedPixel), &bytes) ||
      !checked::mul(pass->documentSize, limits.pixelBudgetPerInputByte, &budget) ||
      !checked::add(budget, limits.pixelBudgetBase, &budget) || bytes > budget) {
    return false;
  }
  SpanReader in = pass->data;
  bool cutByFileEnd = false;
  const uint64_t dataEnd = channelDataEnd(in, &cutByFileEnd);
  const uint64_t end = checked::saturatingAdd(at, channel->length);
  const ChannelPlace place{at, end < dataEnd ? end : dataEnd, kNoSlot};
  uint64_t dataStart = 0;
  const uint16_t code = readCode(in, place, true, &dataStart);
  const ChannelFormat format{kind.bits, kind.format.rowCountBytes()};
  plan->channel = channelData(code, dataStart, place.limit, int32_t(plan->width),
                              int32_t(plan->height), true, format);
  decode->plan_ = std::move(plan);
  return true;
}

// Everything a layer's decoding needs, none of it the document's state.
struct LayerDecode::Plan {
  explicit Plan(const InputSource& in) : source(in) {}

  const InputSource& source;
  // Channel bytes that may be read in one go: none unless each channel ends
  // where its data does.
  uint64_t readAtOnce = 0;
  LayerCanvas canvas;  // its order set when run
  std::shared_ptr<const SegmentConverter> converter;  // the canvas's, kept alive
  std::vector<ChannelData> channels;
  std::vector<int> slots;  // what each channel feeds
  mutable std::atomic<uint64_t> clipped{0};  // added to by run and by each band
  // Bands: for each PackBits channel, where each of its rows starts and,
  // last, where its data ends; none for the others.
  std::vector<std::unique_ptr<uint64_t[], FreeDeleter>> rowStarts;
  bool bandsApart = false;  // prepareBands() found each band may be decoded on its own
};

LayerDecode::LayerDecode() = default;
LayerDecode::~LayerDecode() = default;
LayerDecode::LayerDecode(LayerDecode&&) noexcept = default;
LayerDecode& LayerDecode::operator=(LayerDecode&&) noexcept = default;

namespace {

struct FreeBuffer {
  ~FreeBuffer() { std::free(bytes); }
  uint8_t* bytes = nullptr;
  uint64_t capacity = 0;
};

// Where the channels lie in memory: the input itself when it is held
// there, else a small layer's bytes, read in one go into memory each thread
// keeps (thousands of small layers would otherwise cost a few reads per
// channel each); nothing for a large layer, whose channels then read
// through windows of their own.
HeldBytes holdChannels(const InputSource& source, const std::vector<ChannelData>& channels,
                       uint64_t readAtOnce) {
  if (source.memory()) return wholeInputIfHeld(source);
  if (readAtOnce == 0 || channels.empty()) return HeldBytes();
  uint64_t first = UINT64_MAX;
  uint64_t end = 0;
  for (const ChannelData& channel : channels) {
    first = std::min(first, std::min(channel.countsAt, channel.dataAt));
    end = std::max(end, std::min(channel.limit, source.size()));
  }
  if (end <= first || end - first > readAtOnce || end - first > SIZE_MAX) return HeldBytes();
  thread_local FreeBuffer buffer;
  if (buffer.capacity < end - first) {
    const uint64_t size = std::max(end - first, std::min(readAtOnce, 2 * buffer.capacity));
    void* grown = std::realloc(buffer.bytes, size_t(size));
    if (!grown) return HeldBytes();
    buffer.bytes = static_cast<uint8_t*>(grown);
    buffer.capacity = size;
  }
  source.readAt(first, buffer.bytes, end - first);
  return HeldBytes{buffer.bytes, first, end};
}

// A layer's channels as streams, each beside the slot it feeds.
struct ChannelStreams {
  void open(const InputSource& source, const ChannelData& data, const HeldBytes& held, int slot) {
    streams.push_back(std::make_unique<ChannelStream>(source, data, held));
    feeds.push_back({streams.back().get(), slot});
  }
  std::vector<std::unique_ptr<ChannelStream>> streams;
  std::vector<ChannelFeed> feeds;
};

LayerCanvas canvasIn(const LayerCanvas& planned, PixelOrder order, AlphaRuns* runs) {
  LayerCanvas canvas = planned;
  canvas.order = order;
  canvas.alphaRuns = runs;
  return canvas;
}

}  // namespace

uint64_t LayerDecode::run(PixelOrder order, AlphaRuns* runs) const {
  if (!plan_) return 0;
  {
    const HeldBytes held = holdChannels(plan_->source, plan_->channels, plan_->readAtOnce);
    ChannelStreams channels;
    for (size_t i = 0; i < plan_->channels.size(); ++i)
      channels.open(plan_->source, plan_->channels[i], held, plan_->slots[i]);
    plan_->clipped = assembleLayer(canvasIn(plan_->canvas, order, runs), channels.feeds.data(),
                                   channels.feeds.size());
  }
  return finishReads();
}

uint64_t LayerDecode::finishReads() const {
  if (!plan_) return 0;
  // Once every read is done: a look at the file after this that finds it as
  // opened clears the layer.
  return plan_->source.finishReads();
}

uint64_t LayerDecode::clippedSamples() const { return plan_ ? plan_->clipped.load() : 0; }

int32_t LayerDecode::width() const { return plan_ ? plan_->canvas.width : 0; }
int32_t LayerDecode::height() const { return plan_ ? plan_->canvas.height : 0; }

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
  const HeldBytes held = wholeInputIfHeld(p.source);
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
  LayerAssembler assembler(canvasIn(p.canvas, order, nullptr), channels.feeds.data(),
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
  const HeldBytes held = wholeInputIfHeld(p.source);
  for (size_t i = 0; i < p.channels.size(); ++i)
    state->channels.open(p.source, p.channels[i], held, p.slots[i]);
  state->assembler = std::make_unique<LayerAssembler>(
      canvasIn(p.canvas, order, runs), state->channels.feeds.data(), state->channels.feeds.size());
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

int PsdDocument::decodeNextLayer(PixelStore* store, PixelStatus* layerStatus, PixelOrder order) {
  LayerDecode decode;
  const int index = planNextLayer(store, layerStatus, &decode);
  if (index < 0) return index;
  records[size_t(index)].readOrder = decode.run(order);
  records[size_t(index)].clippedSamples = decode.clippedSamples();
  return index;
}

int PsdDocument::planNextLayer(PixelStore* store, PixelStatus* layerStatus, LayerDecode* decode) {
  return planLayer(store, false, layerStatus, decode);
}

int PsdDocument::planNextLayerInBands(PixelStatus* layerStatus, LayerDecode* decode) {
  return planLayer(nullptr, true, layerStatus, decode);
}

int PsdDocument::planLayer(PixelStore* store, bool inBands, PixelStatus* layerStatus,
                           LayerDecode* decode) {
  decode->plan_.reset();
  if (!pass || pass->nextLayer >= records.size()) return -1;
  const size_t index = pass->nextLayer++;
  LayerRecord& record = records[index];
  if (flatDocument) {
    planFlatImage(record, index, store, inBands, decode);
  } else {
    planLayerChannels(record, store, inBands, decode);
  }
  *layerStatus = record.pixelStatus;
  return int(index);
}

// Whether the layer's pixels may be had: a size that can be addressed and
// room left in the budget of the whole document, which counts every layer
// decoded so far.
PixelStatus PsdDocument::admitPixels(const LayerRecord& record, uint64_t* bytes) const {
  uint64_t pixels = 0;
  if (!checked::pixelCount(layerWidth(record), layerHeight(record), &pixels) ||
      !checked::mul(pixels, sizeof(PackedPixel), bytes) || *bytes > SIZE_MAX / 2) {
    return PixelStatus::InvalidSize;
  }
  uint64_t budget = 0;
  uint64_t held = 0;
  if (!checked::mul(pass->documentSize, limits.pixelBudgetPerInputByte, &budget) ||
      !checked::add(budget, limits.pixelBudgetBase, &budget)) {
    budget = UINT64_MAX;
  }
  if (!checked::add(pixelBytesHeld, *bytes, &held) || held > budget) {
    return PixelStatus::OverBudget;
  }
  return PixelStatus::Decoded;
}

bool PsdDocument::admitMorePixels(uint64_t bytes) {
  uint64_t budget = 0;
  uint64_t held = 0;
  if (!pass || !checked::mul(pass->documentSize, limits.pixelBudgetPerInputByte, &budget) ||
      !checked::add(budget, limits.pixelBudgetBase, &budget)) {
    budget = UINT64_MAX;
  }
  if (!checked::add(pixelBytesHeld, bytes, &held) || held > budget) return false;
  pixelBytesHeld = held;
  return true;
}

namespace {

// The layer's memory, from the store, once its pixels are admitted; with no
// store nothing is held but the budget counts them all the same. False when
// there is nowhere to put the pixels: with no store, unless the caller's
// bands hold them.
bool storeFor(PixelStatus* status, PixelStore* store, bool inBands, uint64_t bytes,
              uint64_t* held) {
  if (*status != PixelStatus::Decoded) return false;
  if (store && !store->reserve(bytes / sizeof(PackedPixel))) {
    *status = PixelStatus::OutOfMemory;
    return false;
  }
  *held += bytes;
  return store || inBands;
}

LayerCanvas canvasOf(PixelStore* store, const LayerRecord& record, PackedPixel start,
                     SampleBits bits, const std::vector<PackedPixel>& palette,
                     const SegmentConverter* converter) {
  LayerCanvas canvas;
  canvas.pixels = store ? store->data() : nullptr;
  canvas.width = layerWidth(record);
  canvas.height = layerHeight(record);
  canvas.start = start;
  canvas.bits = bits;
  if (palette.size() == 256) canvas.palette = reinterpret_cast<const Palette*>(palette.data());
  canvas.converter = converter;
  return canvas;
}

}  // namespace

// A file that another program cut short since it was opened is read as
// ending where it ends now: layers past that are not reached, instead of
// being read as zeros.
uint64_t PsdDocument::channelDataEnd(const SpanReader& in, bool* cutByFileEnd) const {
  const uint64_t now = in.source().currentSize();
  *cutByFileEnd = pass->cutByFileEnd || now < in.size();
  return now < in.size() ? now : in.size();
}

void PsdDocument::planLayerChannels(LayerRecord& record, PixelStore* store, bool inBands,
                                    LayerDecode* decode) {
  SpanReader in = pass->data;
  bool cutByFileEnd = false;
  const uint64_t dataEnd = channelDataEnd(in, &cutByFileEnd);
  const ChannelLayout layout(pass->fromRecords, dataEnd, kind.model);
  const ChannelFormat format{kind.bits, kind.format.rowCountBytes()};
  uint64_t& at = pass->at;
  // A layer is reached when its first channel starts inside the data, or
  // when it takes no bytes and the data before it is whole.
  if (pass->ended || at > dataEnd ||
      (at == dataEnd && (cutByFileEnd || layout.needsBytes(record)))) {
    pass->ended = true;
    // Its channels would start past the file's end (the layer info cut by
    // it, or records placing them beyond it), or only past the layer info's
    // declared end, the file going on.
    const bool fileEnds = cutByFileEnd || at >= pass->documentSize;
    record.pixelStatus = fileEnds ? PixelStatus::NotReached : PixelStatus::OutsideLayerInfo;
    return;
  }
  uint64_t bytes = 0;
  record.pixelStatus = admitPixels(record, &bytes);
  const bool planned = storeFor(&record.pixelStatus, store, inBands, bytes, &pixelBytesHeld);
  const int32_t w = layerWidth(record);
  const int32_t h = layerHeight(record);
  std::unique_ptr<LayerDecode::Plan> plan;
  if (planned) {
    plan = std::make_unique<LayerDecode::Plan>(in.source());
    if (layout.fromRecords()) plan->readAtOnce = limits.layerReadAtOnceBytes;
    plan->canvas = canvasOf(store, record, layout.startValue(record), kind.bits, palette,
                            converter.get());
    plan->converter = converter;
  }
  int fed[kSlotCount] = {};  // channels per slot, alpha first
  for (uint16_t j = 0; j < record.channelCount; ++j) {
    if (at > dataEnd || (at == dataEnd && layout.needsBytes(record, j))) break;
    const ChannelPlace place = layout.place(record, j, at);
    uint64_t dataStart = 0;
    const uint16_t code = readCode(in, place, layout.fromRecords(), &dataStart);
    const ChannelData data =
        channelData(code, dataStart, place.limit, w, h, layout.fromRecords(), format);
    // A channel that feeds nothing, or one repeat too many, is passed over.
    // By position every slot is fed once at most, and the next channel
    // starts where this one's data ends.
    const bool repeated = place.slot != kNoSlot && ++fed[place.slot + 1] > kMaxChannelsPerSlot;
    if (plan && place.slot != kNoSlot && !repeated) {
      plan->channels.push_back(data);
      plan->slots.push_back(place.slot);
    }
    uint64_t decodedEnd = dataStart;
    if (!layout.fromRecords())
      decodedEnd = ChannelStream(in.source(), data, wholeInputIfHeld(in.source())).end();
    at = layout.next(record, j, place, decodedEnd);
  }
  decode->plan_ = std::move(plan);
}

// A document without layers: its merged image is one layer, or for a
// multichannel document one layer per channel. The image data has one code
// for all channels; with PackBits the row counts of every
// channel come first, then each channel's rows in turn. Its channels are
// red, green, blue and transparency; gray and transparency; or one channel
// of palette indices or of bits.
void PsdDocument::planFlatImage(LayerRecord& canvas, size_t index, PixelStore* store,
                                bool inBands, LayerDecode* decode) {
  SpanReader in = pass->data;
  bool cutByFileEnd = false;
  const uint64_t fileSize = channelDataEnd(in, &cutByFileEnd);
  uint64_t at = imageDataStart;
  if (at >= fileSize) {
    canvas.pixelStatus = PixelStatus::NotReached;
    return;
  }
  static const int kRgbSlots[] = {kRedSlot, kGreenSlot, kBlueSlot, kAlphaSlot};
  static const int kGraySlots[] = {kGraySlot, kAlphaSlot};
  static const int kIndexSlots[] = {kIndexSlot};
  static const int kBitmapSlots[] = {kBitmapSlot};
  // Three planes: Lab, or RGB converted from its profile.
  static const int kLabSlots[] = {kPlaneSlot, kPlaneSlot + 1, kPlaneSlot + 2, kAlphaSlot};
  static const int kCmykSlots[] = {kPlaneSlot, kPlaneSlot + 1, kPlaneSlot + 2, kPlaneSlot + 3,
                                   kAlphaSlot};
  static const int kProfiledGraySlots[] = {kPlaneSlot, kAlphaSlot};
  const int* slots = kRgbSlots;
  uint16_t slotCount = 4;
  switch (kind.model) {
    case ColourModel::kGray: slots = kGraySlots; slotCount = 2; break;
    case ColourModel::kIndexed: slots = kIndexSlots; slotCount = 1; break;
    case ColourModel::kBitmap: slots = kBitmapSlots; slotCount = 1; break;
    case ColourModel::kLab:
    case ColourModel::kProfiledRgb: slots = kLabSlots; break;
    case ColourModel::kProfiledGray: slots = kProfiledGraySlots; slotCount = 2; break;
    case ColourModel::kCmyk: slots = kCmykSlots; slotCount = 5; break;
    case ColourModel::kRgb:
    case ColourModel::kMultichannel: break;
  }
  // The last slot is alpha but for indexed and bitmap, fed only when the
  // document says its first extra channel is the merged transparency; the
  // canvas then starts transparent.
  // A multichannel document's layer `index` is its channel `index`, alone.
  const bool multichannel = kind.model == ColourModel::kMultichannel;
  static const int kOneGraySlot[] = {kGraySlot};
  if (multichannel) {
    slots = kOneGraySlot;
    slotCount = 1;
  }
  const uint16_t first = multichannel ? uint16_t(index) : 0;
  const bool alphaSlot = kind.model != ColourModel::kIndexed && kind.model != ColourModel::kBitmap &&
                         !multichannel;
  if (alphaSlot && !mergedTransparency) --slotCount;
  const uint16_t available = canvas.channelCount > first ? uint16_t(canvas.channelCount - first) : 0;
  const uint16_t fed = available < slotCount ? available : slotCount;
  const PackedPixel start =
      alphaSlot && mergedTransparency && canvas.channelCount >= slotCount ? kTransparent : kOpaqueBlack;
  uint64_t bytes = 0;
  canvas.pixelStatus = admitPixels(canvas, &bytes);
  const bool planned = storeFor(&canvas.pixelStatus, store, inBands, bytes, &pixelBytesHeld);
  const int32_t w = layerWidth(canvas);
  const int32_t h = layerHeight(canvas);
  const int32_t rows = h > 0 ? h : 0;
  const ChannelFormat format{kind.bits, kind.format.rowCountBytes()};
  const uint64_t countBytes = uint64_t(format.rowCountBytes);

  const ChannelPlace whole{at, fileSize, kNoSlot};
  uint64_t dataStart = 0;
  const uint16_t code = readCode(in, whole, false, &dataStart);
  at = dataStart;
  if (code == kPackBits) at += countBytes * uint64_t(rows) * canvas.channelCount;
  std::unique_ptr<LayerDecode::Plan> plan;
  if (planned) {
    plan = std::make_unique<LayerDecode::Plan>(in.source());
    plan->canvas = canvasOf(store, canvas, start, kind.bits, palette, converter.get());
    plan->converter = converter;
  }
  // The channels before `first` were walked for the layers before this one.
  uint16_t c = 0;
  if (first > 0 && pass->flatChannel == first) {
    c = first;
    at = pass->flatChannelAt;
  }
  for (; c < first + fed && at < fileSize; ++c) {
    // Each channel's data starts where the one before it ends.
    ChannelData data = channelData(code, at, fileSize, w, h, false, format);
    if (code == kPackBits) {
      data.countsAt = dataStart + countBytes * uint64_t(rows) * c;
      data.dataAt = at;
    }
    if (plan && c >= first) {
      plan->channels.push_back(data);
      plan->slots.push_back(slots[c - first]);
    }
    at = ChannelStream(in.source(), data, wholeInputIfHeld(in.source())).end();
  }
  pass->flatChannel = c;
  pass->flatChannelAt = at;
  decode->plan_ = std::move(plan);
}
