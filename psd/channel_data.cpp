// The channel pass: every layer's channels, in record order, into its buffer.
//
// Each channel is a u16 compression code followed by its data:
//   0 raw       width x height bytes
//   1 PackBits  height u16 row byte counts, then the rows' packets
//   2 ZIP       one zlib stream of width x height bytes
//   3 ZIP       the same, each row stored as differences
//
// Where the channel lengths in the records add up to the channel data, the
// channels are placed by those lengths and fed by their IDs. Otherwise the
// pass falls back to reading channels back to back, each ending where its
// decoding stops, fed by position. Both go through one loop; only the small
// layout step below differs.
#include <cstring>

#include "psd/channel_decoders.h"
#include "psd/checked_size.h"
#include "psd/layer_geometry.h"
#include "psd/psd_document.h"
#include "psd/span_reader.h"

namespace {

constexpr PackedPixel kOpaqueBlack = 0xFF000000u;
constexpr PackedPixel kTransparent = 0x00000000u;
// Layer information is padded after the channel data to a multiple of 4.
constexpr uint64_t kMaxLayerInfoPadding = 3;
// A layer has one channel per ID, but the records may list one thousands of
// times, and each can cost a pass over the whole buffer for a few bytes of
// file (a cut-off ZIP row is filled out with its last value). Past this
// many, channels feeding the same component are passed over.
constexpr int kMaxChannelsPerSlot = 4;

// Fallback mapping by position: a 4-channel layer is alpha, red, green,
// blue; any other count is red, green, blue in order.
int targetSlot(uint16_t channelCount, uint16_t position) {
  const int slot = channelCount == 4 ? int(position) - 1 : int(position);
  return slot <= kBlueSlot ? slot : int(kNoSlot);
}

int slotForChannelId(int16_t id) {
  return id >= kAlphaSlot && id <= kBlueSlot ? int(id) : int(kNoSlot);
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
  ChannelLayout(bool fromRecords, uint64_t fileSize)
      : fromRecords_(fromRecords), fileSize_(fileSize) {}

  bool fromRecords() const { return fromRecords_; }

  PackedPixel startValue(const LayerRecord& record) const {
    const bool alpha = fromRecords_ ? hasAlphaChannel(record) : record.channelCount == 4;
    return alpha ? kTransparent : kOpaqueBlack;
  }

  ChannelPlace place(const LayerRecord& record, uint16_t j, uint64_t at) const {
    if (!fromRecords_) return {at, fileSize_, targetSlot(record.channelCount, j)};
    const ChannelInfo& channel = record.channelInfo[j];
    const uint64_t end = at + channel.length;
    return {at, end < fileSize_ ? end : fileSize_, slotForChannelId(channel.id)};
  }

  // Where the next channel starts, given where this one's decoding stopped.
  uint64_t next(const LayerRecord& record, uint16_t j, const ChannelPlace& place,
                uint64_t decodedEnd) const {
    return fromRecords_ ? place.start + record.channelInfo[j].length : decodedEnd;
  }

 private:
  bool fromRecords_;
  uint64_t fileSize_;
};

// The code at the start of a channel. From the records, a channel of no
// bytes is raw (all samples 0) and one of a single byte has no whole code.
uint16_t readCode(const SpanReader& in, const ChannelPlace& place, bool fromRecords,
                  uint64_t* dataStart) {
  const uint64_t bytes = place.limit > place.start ? place.limit - place.start : 0;
  if (fromRecords && bytes == 0) {
    *dataStart = place.start;
    return kRaw;
  }
  if (bytes < 2) {
    *dataStart = place.start + bytes;
    return kUnknownCode;
  }
  const uint8_t* code = in.data() + place.start;
  *dataStart = place.start + 2;
  return uint16_t((code[0] << 8) | code[1]);
}

// Decodes one channel with the given code; returns where its data ended
// (only used when channels are read back to back).
uint64_t decodeChannel(SpanReader& in, uint16_t code, uint64_t dataStart, uint64_t limit,
                       int32_t width, int32_t height, bool zipAllowed, SampleSink& sink) {
  switch (code) {
    case kRaw: {
      uint64_t samples = 0;
      if (width > 0 && height > 0) samples = uint64_t(width) * uint64_t(height);
      return decodeRaw(in, dataStart, limit, samples, sink);
    }
    case kPackBits: {
      const int32_t rows = height > 0 ? height : 0;
      return decodePackBits(in, dataStart, dataStart + 2 * uint64_t(rows), limit, rows, sink);
    }
    case kZip:
    case kZipPredicted:
      if (zipAllowed) decodeZip(in, dataStart, limit, width, height, code == kZipPredicted, sink);
      return dataStart;
    default:
      return dataStart;
  }
}

LayerTarget targetOf(LayerRecord& record) {
  LayerTarget target;
  target.pixels = record.pixels.get();
  if (target.pixels) {
    uint64_t pixels = 0;
    checked::pixelCount(layerWidth(record), layerHeight(record), &pixels);
    target.pixelCount = pixels;
  }
  return target;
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

bool PsdDocument::readChannelData(SpanReader& in) {
  pixelBytesHeld = 0;
  if (flatDocument) return readFlatImage(in);

  const uint64_t fileSize = in.size();
  const ChannelLayout layout(recordsAreConsistent(in.tell()), fileSize);
  uint64_t at = in.tell();
  for (LayerRecord& record : records) {
    // A layer is reached when its first channel starts inside the file.
    if (at >= fileSize) break;
    record.pixelStatus = allocatePixels(record, layout.startValue(record), fileSize);
    LayerTarget target = targetOf(record);
    const int32_t w = layerWidth(record);
    const int32_t h = layerHeight(record);
    int fed[4] = {0, 0, 0, 0};  // channels per slot, alpha first
    for (uint16_t j = 0; j < record.channelCount; ++j) {
      if (at >= fileSize) break;
      const ChannelPlace place = layout.place(record, j, at);
      uint64_t dataStart = 0;
      const uint16_t code = readCode(in, place, layout.fromRecords(), &dataStart);
      uint64_t decodedEnd = dataStart;
      // From the records the next channel's place is known: a layer without
      // a buffer, a channel that feeds nothing, or one repeat too many, need
      // not be decoded. By position every slot is fed once at most.
      const bool repeated = place.slot != kNoSlot && ++fed[place.slot + 1] > kMaxChannelsPerSlot;
      const bool skip =
          layout.fromRecords() && (!target.pixels || place.slot == kNoSlot || repeated);
      if (!skip) {
        SampleSink sink(target, place.slot);
        decodedEnd = decodeChannel(in, code, dataStart, place.limit, w, h, layout.fromRecords(),
                                   sink);
      }
      at = layout.next(record, j, place, decodedEnd);
      in.releaseBefore(at);
    }
  }
  return true;
}

// A document without layer information: its merged image is one layer. The
// image data has one code for all channels; with PackBits the row counts of
// every channel come first, then each channel's rows in turn. Its channels
// are red, green, blue and then transparency.
bool PsdDocument::readFlatImage(SpanReader& in) {
  const uint64_t fileSize = in.size();
  LayerRecord& canvas = records[0];
  uint64_t at = in.tell();
  if (at >= fileSize) return true;
  const PackedPixel start = canvas.channelCount >= 4 ? kTransparent : kOpaqueBlack;
  canvas.pixelStatus = allocatePixels(canvas, start, fileSize);
  LayerTarget target = targetOf(canvas);
  const int32_t w = layerWidth(canvas);
  const int32_t h = layerHeight(canvas);
  const int32_t rows = h > 0 ? h : 0;
  const uint16_t fed = canvas.channelCount < 4 ? canvas.channelCount : 4;
  static const int kFlatSlots[4] = {kRedSlot, kGreenSlot, kBlueSlot, kAlphaSlot};

  const ChannelPlace whole{at, fileSize, kNoSlot};
  uint64_t dataStart = 0;
  const uint16_t code = readCode(in, whole, false, &dataStart);
  at = dataStart;
  if (code == kPackBits) at += 2 * uint64_t(rows) * canvas.channelCount;
  for (uint16_t c = 0; c < fed && at < fileSize; ++c) {
    SampleSink sink(target, kFlatSlots[c]);
    if (code == kPackBits) {
      const uint64_t countsAt = dataStart + 2 * uint64_t(rows) * c;
      at = decodePackBits(in, countsAt, at, fileSize, rows, sink);
    } else {
      at = decodeChannel(in, code, at, fileSize, w, h, false, sink);
    }
    in.releaseBefore(at);
  }
  return true;
}
