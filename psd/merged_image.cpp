#include "psd/merged_image.h"

#include <algorithm>
#include <cstring>

#include "psd/channel_pass.h"
#include "psd/channel_placement.h"
#include "psd/checked_size.h"
#include "psd/layer_decoding.h"
#include "psd/layer_geometry.h"
#include "psd/layer_info.h"
#include "psd/psd_document.h"
#include "psd/tagged_blocks.h"

namespace {

// The most channels a document has; a header declaring more is damaged, and
// a multichannel one gets layers for this many only.
constexpr uint16_t kMaxDocumentChannels = 56;
// The name field keeps 33 bytes and its terminator.
constexpr uint32_t kNameBytesKept = sizeof(LayerRecord::name) - 1;

}  // namespace

bool declaresMergedTransparency(SpanReader section, uint64_t sectionEnd, const FileFormat& format) {
  const uint64_t length = section.readUnsigned(format.sectionLengthBytes());
  const uint64_t infoStart = section.tell();
  const uint64_t infoEnd = std::min(checked::saturatingAdd(infoStart, length), sectionEnd);
  if (length >= 2 && layerCountAt(section, infoStart, infoEnd) < 0) return true;
  section.seek(checked::saturatingAdd(infoStart, length));
  const uint64_t maskLength = section.readU32();
  uint64_t at = checked::saturatingAdd(section.tell(), maskLength);
  TaggedBlock block;
  while (readTaggedBlock(section, at, format, &block)) {
    if (block.is("Mtrn") || block.is("Mt16") || block.is("Mt32")) return true;
    at = block.paddedEnd();
  }
  return false;
}

// One canvas-sized layer, or for a multichannel document one per channel,
// named after it ("Channel N", from 1, where resource 1045 names none).
void PsdDocument::makeMergedImageLayers() {
  mergedImageLayers_ = true;
  const bool multichannel = kind_.model == ColourModel::kMultichannel;
  const size_t layers = multichannel ? std::min(channels, kMaxDocumentChannels) : 1;
  records_.resize(layers);
  for (size_t i = 0; i < layers; ++i) {
    LayerRecord& canvas = records_[i];
    canvas.bottom = int32_t(height);
    canvas.right = int32_t(width);
    canvas.channelCount = channels;
    if (!multichannel) continue;
    const bool named = i < channelNames_.size() && !channelNames_[i].empty();
    canvas.storedName = named ? channelNames_[i] : "Channel " + std::to_string(i + 1);
    canvas.hasUnicodeName = named;
    if (named) canvas.unicodeName = channelNames_[i];
    std::strncpy(canvas.name, canvas.storedName.c_str(), kNameBytesKept);
  }
}

// A document without layers: its merged image is one layer, or for a
// multichannel document one layer per channel. The image data has one code
// for all channels; with PackBits the row counts of every
// channel come first, then each channel's rows in turn. Its channels are
// red, green, blue and transparency; gray and transparency; or one channel
// of palette indices or of bits.
void PsdDocument::planMergedImageLayer(LayerRecord& canvas, size_t index, PixelStore* store,
                                       bool inBands, LayerDecode* decode) {
  SpanReader in = pass_->data;
  bool cutByFileEnd = false;
  const uint64_t fileSize = channelDataEnd(in, &cutByFileEnd);
  uint64_t at = imageDataStart_;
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
  switch (kind_.model) {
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
  const bool multichannel = kind_.model == ColourModel::kMultichannel;
  static const int kOneGraySlot[] = {kGraySlot};
  if (multichannel) {
    slots = kOneGraySlot;
    slotCount = 1;
  }
  const uint16_t first = multichannel ? uint16_t(index) : 0;
  const bool alphaSlot = kind_.model != ColourModel::kIndexed && kind_.model != ColourModel::kBitmap &&
                         !multichannel;
  if (alphaSlot && !mergedTransparency_) --slotCount;
  const uint16_t available = canvas.channelCount > first ? uint16_t(canvas.channelCount - first) : 0;
  const uint16_t fed = available < slotCount ? available : slotCount;
  const PackedPixel start =
      alphaSlot && mergedTransparency_ && canvas.channelCount >= slotCount ? kTransparent : kOpaqueBlack;
  uint64_t bytes = 0;
  canvas.pixelStatus = admitPixels(canvas, &bytes);
  const bool planned = storeFor(&canvas.pixelStatus, store, inBands, bytes, &pixelBytesHeld_);
  const int32_t w = layerWidth(canvas);
  const int32_t h = layerHeight(canvas);
  const int32_t rows = h > 0 ? h : 0;
  const ChannelFormat format{kind_.bits, kind_.format.rowCountBytes()};
  const uint64_t countBytes = uint64_t(format.rowCountBytes);

  const ChannelPlace whole{at, fileSize, kNoSlot};
  uint64_t dataStart = 0;
  const uint16_t code = readCode(in, whole, false, &dataStart);
  at = dataStart;
  if (code == kPackBits) at += countBytes * uint64_t(rows) * canvas.channelCount;
  std::unique_ptr<LayerDecode::Plan> plan;
  if (planned) {
    plan = std::make_unique<LayerDecode::Plan>(in.source());
    plan->canvas = plannedCanvas(store, canvas, start, kind_.bits, palette_, converter_.get());
    plan->converter = converter_;
  }
  // The channels before `first` were walked for the layers before this one.
  uint16_t c = 0;
  if (first > 0 && pass_->mergedChannel == first) {
    c = first;
    at = pass_->mergedChannelAt;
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
    at = ChannelStream(in.source(), data, wholeInputInMemory(in.source())).end();
  }
  pass_->mergedChannel = c;
  pass_->mergedChannelAt = at;
  decode->plan_ = std::move(plan);
}
