// The channel pass: every layer's channels, in record order, placed for
// their decoding.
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
#include "psd/channel_placement.h"

#include "psd/channel_pass.h"
#include "psd/checked_size.h"
#include "psd/layer_decoding.h"
#include "psd/layer_geometry.h"
#include "psd/psd_document.h"
#include "psd/quirks.h"

int slotById(ColourModel model, int16_t id) {
  if (id == -1) return kAlphaSlot;
  if (model == ColourModel::kGray) return id == 0 ? int(kGraySlot) : int(kNoSlot);
  if (convertsPlanes(model))
    return id >= 0 && id < colourChannelsOf(model) ? kPlaneSlot + id : int(kNoSlot);
  return id >= kRedSlot && id <= kBlueSlot ? int(id) : int(kNoSlot);
}

int slotByPosition(ColourModel model, uint16_t channelCount, uint16_t position) {
  if (model == ColourModel::kGray) {
    if (quirk::alphaFirstByPosition(1, channelCount))
      return position == 0 ? int(kAlphaSlot) : int(kGraySlot);
    return position == 0 ? int(kGraySlot) : int(kNoSlot);
  }
  const int colours = colourChannelsOf(model);
  const int slot =
      quirk::alphaFirstByPosition(colours, channelCount) ? int(position) - 1 : int(position);
  if (slot < 0) return kAlphaSlot;
  if (slot >= colours) return kNoSlot;
  return convertsPlanes(model) ? kPlaneSlot + slot : slot;
}

namespace {

bool hasAlphaChannel(const LayerRecord& record) {
  for (const ChannelInfo& channel : record.channelInfo)
    if (channel.id == -1) return true;
  return false;
}

class ChannelLayout {
 public:
  ChannelLayout(bool fromRecords, uint64_t dataEnd, ColourModel model)
      : fromRecords_(fromRecords), dataEnd_(dataEnd), model_(model) {}

  bool fromRecords() const { return fromRecords_; }

  PackedPixel startValue(const LayerRecord& record) const {
    const bool alpha = fromRecords_ ? hasAlphaChannel(record)
                                    : quirk::alphaFirstByPosition(colourChannelsOf(model_),
                                                                  record.channelCount);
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
    if (!fromRecords_) return {at, dataEnd_, slotByPosition(model_, record.channelCount, j)};
    const ChannelInfo& channel = record.channelInfo[j];
    const uint64_t end = checked::saturatingAdd(at, channel.length);
    return {at, end < dataEnd_ ? end : dataEnd_, slotById(model_, channel.id)};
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

}  // namespace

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

bool PsdDocument::recordsAreConsistent(uint64_t channelDataStart) const {
  if (layerInfoEnd_ < channelDataStart) return false;
  uint64_t sum = 0;
  for (const LayerRecord& record : records_)
    for (const ChannelInfo& channel : record.channelInfo)
      if (!checked::add(sum, channel.length, &sum)) return false;
  const uint64_t available = layerInfoEnd_ - channelDataStart;
  return sum <= available && available - sum <= kMaxLayerInfoPadding;
}

void PsdDocument::startChannelPass(const SpanReader& in) {
  pixelBytesHeld_ = 0;
  pass_ = std::make_unique<ChannelPass>(in);
  if (mergedImageLayers_) return;
  // Nothing past the layer info's end is channel data.
  pass_->data = in.bounded(layerInfoEnd_);
  pass_->cutByFileEnd = pass_->data.size() < layerInfoEnd_;
  pass_->at = in.tell();
  pass_->fromRecords = recordsAreConsistent(pass_->at);
  if (!pass_->fromRecords) return;
  pass_->layerStarts.reserve(records_.size());
  uint64_t at = pass_->at;
  for (const LayerRecord& record : records_) {
    pass_->layerStarts.push_back(at);
    for (const ChannelInfo& channel : record.channelInfo) at += channel.length;  // summed above
  }
}

// A file that another program cut short since it was opened is read as
// ending where it ends now: layers past that are not reached, instead of
// being read as zeros.
uint64_t PsdDocument::channelDataEnd(const SpanReader& in, bool* cutByFileEnd) const {
  const uint64_t now = in.source().currentSize();
  *cutByFileEnd = pass_->cutByFileEnd || now < in.size();
  return now < in.size() ? now : in.size();
}

void PsdDocument::planLayerChannels(LayerRecord& record, PixelStore* store, bool inBands,
                                    LayerDecode* decode) {
  SpanReader in = pass_->data;
  bool cutByFileEnd = false;
  const uint64_t dataEnd = channelDataEnd(in, &cutByFileEnd);
  const ChannelLayout layout(pass_->fromRecords, dataEnd, kind_.model);
  const ChannelFormat format{kind_.bits, kind_.format.rowCountBytes()};
  uint64_t& at = pass_->at;
  // A layer is reached when its first channel starts inside the data, or
  // when it takes no bytes and the data before it is whole.
  if (pass_->ended || at > dataEnd ||
      (at == dataEnd && (cutByFileEnd || layout.needsBytes(record)))) {
    pass_->ended = true;
    // Its channels would start past the file's end (the layer info cut by
    // it, or records placing them beyond it), or only past the layer info's
    // declared end, the file going on.
    const bool fileEnds = cutByFileEnd || at >= pass_->documentSize;
    record.pixelStatus = fileEnds ? PixelStatus::NotReached : PixelStatus::OutsideLayerInfo;
    return;
  }
  uint64_t bytes = 0;
  record.pixelStatus = admitPixels(record, &bytes);
  const bool planned = storeFor(&record.pixelStatus, store, inBands, bytes, &pixelBytesHeld_);
  const int32_t w = layerWidth(record);
  const int32_t h = layerHeight(record);
  std::unique_ptr<LayerDecode::Plan> plan;
  if (planned) {
    plan = std::make_unique<LayerDecode::Plan>(in.source());
    if (layout.fromRecords()) plan->readAtOnce = limits_.layerReadAtOnceBytes;
    plan->canvas = plannedCanvas(store, record, layout.startValue(record), kind_.bits, palette_,
                                 converter_.get());
    plan->converter = converter_;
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
      decodedEnd = ChannelStream(in.source(), data, wholeInputInMemory(in.source())).end();
    at = layout.next(record, j, place, decodedEnd);
  }
  decode->plan_ = std::move(plan);
}
