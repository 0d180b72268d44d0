// The layer records: for each layer its bounds, channels (ID and length),
// blend mode, opacity, clipping, flags, then its extra data: the mask data,
// the blending ranges, the name (a length byte and the bytes, padded with
// it to an even count; then to a multiple of 4) and the tagged blocks.
#include "psd/checked_size.h"
#include "psd/layer_blocks.h"
#include "psd/layer_info.h"
#include "psd/layer_tree.h"
#include "psd/mask_data.h"
#include "psd/merged_image.h"
#include "psd/psd_document.h"
#include "psd/quirks.h"
#include "psd/span_reader.h"

namespace {

// The name field keeps 33 bytes and its terminator; longer names are cut.
constexpr uint32_t kNameBytesKept = sizeof(LayerRecord::name) - 1;

}  // namespace

void PsdDocument::readLayerRecords(SpanReader& in) {
  mergedImageLayers_ = false;
  mergedTransparency_ = false;
  layerInfoEnd_ = 0;
  const uint64_t sectionLength = in.readUnsigned(kind_.format.sectionLengthBytes());
  const uint64_t sectionStart = in.tell();
  const uint64_t sectionEnd = checked::saturatingAdd(sectionStart, sectionLength);
  imageDataStart_ = sectionEnd;
  SpanReader section = in.bounded(sectionEnd);
  uint64_t infoStart = 0;
  uint64_t infoEnd = 0;
  if (sectionLength != 0) {
    SpanReader blocks = section;
    mergedTransparency_ = declaresMergedTransparency(blocks, sectionEnd, kind_.format);
  }
  if (sectionLength == 0 || kind_.alwaysMergedImage() ||
      !findLayerInfo(section, sectionEnd, kind_.format, &infoStart, &infoEnd)) {
    // No layers: the merged image is the one layer.
    makeMergedImageLayers();
    return;
  }
  layerInfoEnd_ = infoEnd;
  SpanReader info = section.bounded(infoEnd);
  info.seek(infoStart);

  const int32_t layers = quirk::layerCountOf(info.readS16());
  records_.resize(size_t(layers));

  for (LayerRecord& record : records_) {
    record.top = info.readS32();
    record.left = info.readS32();
    record.bottom = info.readS32();
    record.right = info.readS32();
    record.channelCount = info.readU16();
    record.channelInfo.resize(record.channelCount);
    for (ChannelInfo& channel : record.channelInfo) {
      channel.id = info.readS16();
      channel.length = info.readUnsigned(kind_.format.channelLengthBytes());
    }
    info.skip(4);  // blend mode signature
    info.read(record.blendModeKey, 4);
    record.opacity = info.readU8();
    record.clipping = info.readU8();
    record.flags = info.readU8();
    record.transparencyUnlocked = (record.flags & 0x01) == 0;
    record.hidden = (record.flags & 0x02) != 0;
    info.skip(1);  // filler

    const uint32_t extraLength = info.readU32();
    const uint64_t extraStart = info.tell();
    // Computed in 64 bits so a huge length cannot wrap round to an earlier
    // position.
    SpanReader extra = info.bounded(extraStart + extraLength);
    const uint64_t maskLength = extra.readU32();
    readMaskData(extra, maskLength, record.channelInfo, &record.mask);
    extra.skip(maskLength);
    extra.skip(extra.readU32());  // blending ranges

    // Length byte and name bytes together come to an even count.
    const uint64_t nameAt = extra.tell();
    const uint32_t nameLength = extra.readU8();
    const uint32_t stored = (nameLength & 1) ? nameLength : nameLength + 1;
    const uint32_t kept = stored < kNameBytesKept ? stored : kNameBytesKept;
    extra.read(record.name, kept);
    record.name[nameLength < kNameBytesKept ? nameLength : kNameBytesKept] = '\0';
    char whole[255];
    SpanReader nameBytes = extra;
    nameBytes.seek(nameAt + 1);
    record.storedName.assign(whole, size_t(nameBytes.read(whole, nameLength)));

    // Then tagged blocks, after the name padded to a multiple of 4.
    readLayerBlocks(extra, nameAt + ((1 + uint64_t(nameLength) + 3) & ~uint64_t{3}), kind_.format,
                    record);
    info.seek(extraStart + extraLength);
  }
  in.seek(info.tell());  // the channel data
  findClippingBases(records_);
}
