// Document lifecycle, the header, the two skipped sections and the layer
// records. The channel pass is in channel_data.cpp.
#include "psd/psd_document.h"

#include <cerrno>
#include <cstring>

#include "psd/checked_size.h"
#include "psd/layer_geometry.h"
#include "psd/mapped_file.h"
#include "psd/span_reader.h"

namespace {

// The name field keeps 33 bytes and its terminator; longer names are cut.
constexpr uint32_t kNameBytesKept = sizeof(LayerRecord::name) - 1;

const char* colorModeName(uint16_t mode) {
  switch (mode) {
    case 1: return "grayscale";
    case 2: return "indexed colour";
    case 4: return "CMYK";
    case 7: return "multichannel";
    case 8: return "duotone";
    case 9: return "Lab";
    default: return "this";
  }
}

}  // namespace

bool PsdDocument::load(const char* path) {
  clear();
  status = LoadStatus::Ok;
  openErrno = 0;
  MappedFile file;
  if (!file.open(path)) {
    status = LoadStatus::CannotOpen;
    openErrno = errno;
    return false;
  }
  SpanReader in(file.data(), file.size(), file.isMapping());
  return loadBytes(in);
}

bool PsdDocument::loadFromMemory(const uint8_t* data, size_t size) {
  clear();
  status = LoadStatus::Ok;
  openErrno = 0;
  SpanReader in(data, size, false);
  return loadBytes(in);
}

bool PsdDocument::loadBytes(SpanReader& in) {
  if (!readHeader(in)) return false;
  skipSection(in);  // colour mode data
  skipSection(in);  // image resources
  if (!readLayerRecords(in) || !readChannelData(in)) {
    clear();
    return false;
  }
  loaded = true;
  return true;
}

bool PsdDocument::readHeader(SpanReader& in) {
  std::memset(signature, 0, sizeof signature);
  std::memset(reserved, 0, sizeof reserved);
  in.read(signature, 4);
  version = in.readU16();
  in.read(reserved, 6);
  channels = in.readU16();
  height = in.readU32();
  width = in.readU32();
  depth = in.readU16();
  colorMode = in.readU16();
  if (std::memcmp(signature, "8BPS", 4) != 0) {
    status = LoadStatus::NotPsd;
    return false;
  }
  // Read as 8-bit RGB, these would come out as garbage rather than an error.
  // Zero values stay accepted: they are what a cut-off header gives.
  unsupportedReason.clear();
  if (version == 2) {
    unsupportedReason = "large document format (PSB) is not supported";
  } else if (depth == 1 || depth == 16 || depth == 32) {
    unsupportedReason = std::to_string(depth) + " bits per channel is not supported, only 8";
  } else if (colorMode == 1 || colorMode == 2 || colorMode == 4 ||
             colorMode == 7 || colorMode == 8 || colorMode == 9) {
    unsupportedReason = std::string(colorModeName(colorMode)) + " colour mode (" +
                        std::to_string(colorMode) + ") is not supported, only RGB";
  }
  if (!unsupportedReason.empty()) {
    status = LoadStatus::Unsupported;
    return false;
  }
  return true;
}

bool PsdDocument::skipSection(SpanReader& in) {
  in.skip(in.readU32());
  return true;
}

bool PsdDocument::readLayerRecords(SpanReader& in) {
  flatDocument = false;
  layerInfoEnd = 0;
  const uint32_t sectionLength = in.readU32();
  if (sectionLength == 0) {
    // No layer information: the merged image is the one layer.
    flatDocument = true;
    records.resize(1);
    LayerRecord& canvas = records[0];
    canvas.bottom = int32_t(height);
    canvas.right = int32_t(width);
    canvas.channelCount = channels;
    count = 1;
    return true;
  }
  const uint32_t layerInfoLength = in.readU32();
  layerInfoEnd = in.tell() + layerInfoLength;

  int32_t layers = in.readS16();
  if (layers < 0) layers = -layers;  // negative: first alpha is the merged transparency
  records.resize(size_t(layers));
  count = layers;

  for (LayerRecord& record : records) {
    record.top = in.readS32();
    record.left = in.readS32();
    record.bottom = in.readS32();
    record.right = in.readS32();
    record.channelCount = in.readU16();
    record.channelInfo.resize(record.channelCount);
    for (ChannelInfo& channel : record.channelInfo) {
      channel.id = in.readS16();
      channel.length = in.readU32();
    }
    in.skip(4);  // blend mode signature
    in.read(record.blendModeKey, 4);
    record.opacity = in.readU8();
    in.skip(1);  // clipping
    record.flags = in.readU8();
    record.transparencyUnlocked = (record.flags & 0x01) == 0;
    record.hidden = (record.flags & 0x02) != 0;
    in.skip(1);  // filler

    const uint32_t extraLength = in.readU32();
    const uint64_t extraStart = in.tell();
    in.skip(in.readU32());  // layer mask data
    in.skip(in.readU32());  // blending ranges

    // Length byte and name bytes together come to an even count.
    const uint32_t nameLength = in.readU8();
    const uint32_t stored = (nameLength & 1) ? nameLength : nameLength + 1;
    const uint32_t kept = stored < kNameBytesKept ? stored : kNameBytesKept;
    in.read(record.name, kept);
    in.skip(stored - kept);
    record.name[nameLength < kNameBytesKept ? nameLength : kNameBytesKept] = '\0';

    // Tagged blocks after the name are passed over. Computed in 64 bits so
    // a huge length cannot wrap round to an earlier position.
    in.seek(extraStart + extraLength);
  }
  return true;
}

PixelStatus PsdDocument::allocatePixels(LayerRecord& record, PackedPixel startValue,
                                        uint64_t documentSize) {
  uint64_t pixels = 0;
  uint64_t bytes = 0;
  if (!checked::pixelCount(layerWidth(record), layerHeight(record), &pixels) ||
      !checked::mul(pixels, sizeof(PackedPixel), &bytes) || bytes > SIZE_MAX / 2) {
    return PixelStatus::InvalidSize;
  }
  uint64_t budget = 0;
  uint64_t held = 0;
  if (!checked::mul(documentSize, limits.pixelBudgetPerInputByte, &budget) ||
      !checked::add(budget, limits.pixelBudgetBase, &budget)) {
    budget = UINT64_MAX;
  }
  if (!checked::add(pixelBytesHeld, bytes, &held) || held > budget) {
    return PixelStatus::OverBudget;
  }
  // A buffer of no pixels still counts as present: give it one word.
  const size_t allocation = bytes ? size_t(bytes) : sizeof(PackedPixel);
  // calloc hands out fresh zero pages without touching them.
  void* memory = startValue == 0 ? std::calloc(1, allocation) : std::malloc(allocation);
  if (!memory) return PixelStatus::OutOfMemory;
  record.pixels.reset(static_cast<PackedPixel*>(memory));
  if (startValue != 0) {
    PackedPixel* p = record.pixels.get();
    for (uint64_t i = 0; i < pixels; ++i) p[i] = startValue;
  }
  pixelBytesHeld = held;
  return PixelStatus::Decoded;
}

LayerRecord* PsdDocument::layerRecord(int index) {
  if (index < 0 || index >= count) return nullptr;
  return &records[size_t(index)];
}

PackedPixel* PsdDocument::layerPixels(int index, int& outWidth, int& outHeight, int& x,
                                      int& y) {
  LayerRecord* record = layerRecord(index);
  if (!record) return nullptr;
  outWidth = layerWidth(*record);
  outHeight = layerHeight(*record);
  x = record->left;
  y = record->top;
  return record->pixels.get();
}

bool PsdDocument::isLayerHidden(int index) const {
  if (index < 0 || index >= count) return true;
  return records[size_t(index)].hidden;
}

PixelStatus PsdDocument::layerPixelStatus(int index) const {
  if (index < 0 || index >= count) return PixelStatus::NotReached;
  return records[size_t(index)].pixelStatus;
}

void PsdDocument::clear() {
  records.clear();
  records.shrink_to_fit();
  count = 0;
  loaded = false;
  flatDocument = false;
  pixelBytesHeld = 0;
}

std::string PsdDocument::loadErrorText() const {
  switch (status) {
    case LoadStatus::Ok: return std::string();
    case LoadStatus::CannotOpen: return std::strerror(openErrno);
    case LoadStatus::NotPsd: return "not a Photoshop document (no 8BPS signature)";
    case LoadStatus::Unsupported: return unsupportedReason;
  }
  return std::string();
}
