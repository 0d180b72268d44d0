// Document lifecycle, the header, the two skipped sections and the layer
// records. The channel pass is in channel_data.cpp.
#include "psd/psd_document.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "psd/channel_pass.h"
#include "psd/checked_size.h"
#include "psd/colour_profiles.h"
#include "psd/input_source.h"
#include "psd/layer_effects.h"
#include "psd/layer_geometry.h"
#include "psd/pixel_assembly.h"
#include "psd/span_reader.h"

namespace {

// The name field keeps 33 bytes and its terminator; longer names are cut.
constexpr uint32_t kNameBytesKept = sizeof(LayerRecord::name) - 1;
constexpr uint64_t kHeaderBytes = 26;
// Image resource 1047: the palette index an indexed document shows as
// transparent; 1039: the embedded ICC profile.
constexpr uint16_t kTransparencyIndexResource = 1047;
constexpr uint16_t kIccProfileResource = 1039;
// 1045: the channels' names, Unicode strings one after another.
constexpr uint16_t kChannelNamesResource = 1045;
// The most channels a document has; a header declaring more is damaged, and
// a multichannel one gets layers for this many only.
constexpr uint16_t kMaxDocumentChannels = 56;
constexpr PackedPixel kOpaquePaletteColour = 0xFF000000u;

const char* const kWhatIsRead =
    "quorvex reads RGB, grayscale, CMYK, Lab, multichannel, duotone, indexed and bitmap documents";
const char* const kDepthsRead =
    "quorvex reads RGB and grayscale documents of 8, 16 or 32 bits per channel, CMYK, Lab and "
    "multichannel of 8 or 16, duotone and indexed documents of 8 and bitmap documents of 1";

const char* colorModeName(uint16_t mode) {
  switch (mode) {
    case 0: return "bitmap";
    case 1: return "grayscale";
    case 2: return "indexed colour";
    case 3: return "RGB";
    case 4: return "CMYK";
    case 7: return "multichannel";
    case 8: return "duotone";
    case 9: return "Lab";
    default: return nullptr;
  }
}

std::string sizeText(uint64_t bytes) {
  const uint64_t mebibyte = uint64_t{1} << 20;
  if (bytes >= 1024 * mebibyte && bytes % (1024 * mebibyte) == 0)
    return std::to_string(bytes / (1024 * mebibyte)) + " GiB";
  if (bytes >= mebibyte && bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string bitsText(uint16_t depth) {
  return std::to_string(depth) + (depth == 1 ? " bit" : " bits");
}

// Empty for the pairs of colour mode and depth this reader reads; otherwise
// what the document is and what is read instead.
std::string refusalReason(uint16_t version, uint16_t depth, uint16_t mode) {
  if (version != 1 && version != 2) {
    return "format version " + std::to_string(version) +
           " is not supported: quorvex reads version 1 (PSD) and version 2 (the large document "
           "format, PSB)";
  }
  const char* name = colorModeName(mode);
  if (!name) return "colour mode " + std::to_string(mode) + " is not a known colour mode: " + kWhatIsRead;
  // Each mode's depths listed in full: an unused slot must not let a depth
  // of 0 pass for a mode of one depth.
  bool depthExists = false;
  switch (mode) {
    case 0: depthExists = depth == 1; break;
    case 1:
    case 3: depthExists = depth == 8 || depth == 16 || depth == 32; break;
    case 2:
    case 8: depthExists = depth == 8; break;
    case 4:
    case 7:
    case 9: depthExists = depth == 8 || depth == 16; break;
    default: return std::string(name) + " colour mode is not supported: " + kWhatIsRead;
  }
  if (depthExists) return std::string();
  return bitsText(depth) + " per channel is not supported for " + name + " documents: " + kDepthsRead;
}

DocumentKind kindOf(uint16_t version, uint16_t depth, uint16_t mode) {
  DocumentKind kind;
  kind.format.large = version == 2;
  switch (mode) {
    case 0: kind.model = ColourModel::kBitmap; break;
    case 1:
    case 8: kind.model = ColourModel::kGray; break;  // duotone: its gray, the inks not simulated
    case 4: kind.model = ColourModel::kCmyk; break;
    case 7: kind.model = ColourModel::kMultichannel; break;
    case 9: kind.model = ColourModel::kLab; break;
    case 2: kind.model = ColourModel::kIndexed; break;
    default: kind.model = ColourModel::kRgb; break;
  }
  switch (depth) {
    case 1: kind.bits = SampleBits::kOne; break;
    case 16: kind.bits = SampleBits::kSixteen; break;
    case 32: kind.bits = SampleBits::kThirtyTwo; break;
    default: kind.bits = SampleBits::kEight; break;
  }
  return kind;
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// A u32 count of UTF-16 code units, big-endian, then the units, as UTF-8.
// A surrogate without its other half becomes U+FFFD; trailing NULs, which
// writers add as terminators, are dropped. Units the data does not hold are
// not made up.
std::string readUnicodeString(SpanReader& in) {
  const uint64_t units = in.readU32();
  const uint64_t held = in.remainingAt(in.tell()) / 2;
  const uint64_t count = units < held ? units : held;
  std::string out;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t c = in.readU16();
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      SpanReader peek = in;
      const uint32_t low = peek.readU16();
      if (low >= 0xDC00 && low <= 0xDFFF) {
        in.readU16();
        ++i;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    appendUtf8(out, c);
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// A tagged block's header: a signature ("8BIM", or "8B64" in the large
// format), a four-letter key, and the length of the data that follows.
struct TaggedBlock {
  uint8_t key[4] = {};
  uint64_t length = 0;
  uint64_t dataStart = 0;

  bool is(const char* name) const { return std::memcmp(key, name, 4) == 0; }
  uint64_t end() const { return checked::saturatingAdd(dataStart, length); }
};

// False where no block starts at `at`: too few bytes left, or no signature.
bool readTaggedBlock(SpanReader& in, uint64_t at, const FileFormat& format, TaggedBlock* block) {
  if (at >= in.size() || in.size() - at < 12) return false;
  in.seek(at);
  uint8_t signature[4] = {};
  in.read(signature, 4);
  if (std::memcmp(signature, "8BIM", 4) != 0 && std::memcmp(signature, "8B64", 4) != 0) return false;
  in.read(block->key, 4);
  block->length = in.readUnsigned(format.taggedBlockLengthBytes(block->key));
  block->dataStart = in.tell();
  return true;
}

// Section types of the lsct block: 1 and 2 a group's own record, 3 the
// divider that opens its layers.
constexpr int32_t kGroupDividerSection = 3;

bool isSectionRecord(const LayerRecord& record) {
  return record.sectionType >= 1 && record.sectionType <= kGroupDividerSection;
}

// The blocks of adjustment layers: what they do is to the layers below.
bool isAdjustmentKey(const TaggedBlock& block) {
  static const char* const kKeys[] = {"brit", "levl", "curv", "expA", "vibA", "hue ",
                                      "hue2", "blnc", "blwh", "phfl", "mixr", "clrL",
                                      "nvrt", "post", "thrs", "grdm", "selc"};
  for (const char* key : kKeys)
    if (block.is(key)) return true;
  return false;
}

// Layer mask data: the rectangle (top, left, bottom, right), the default
// colour and the flags; at 36 bytes or more the real user mask's flags,
// default colour and rectangle; then, where flags bit 4 says so, the
// parameters: a byte saying which follow, then the user mask density (1
// byte), its feather (8-byte float), the vector mask's density (1) and
// feather (8). Writers put the parameters after the real fields, not
// where the format's description has them.
void readMaskData(SpanReader extra, uint64_t length, const std::vector<ChannelInfo>& channels,
                  LayerMask* mask) {
  constexpr uint64_t kFirstFields = 18;
  constexpr uint64_t kWithRealFields = 36;
  if (length < kFirstFields) return;
  SpanReader data = extra.bounded(checked::saturatingAdd(extra.tell(), length));
  if (data.remainingAt(data.tell()) < kFirstFields) return;
  mask->present = true;
  mask->top = data.readS32();
  mask->left = data.readS32();
  mask->bottom = data.readS32();
  mask->right = data.readS32();
  mask->defaultColour = data.readU8();
  mask->flags = data.readU8();
  const uint8_t flags = mask->flags;
  bool userMask = false;
  bool realMask = false;
  for (const ChannelInfo& channel : channels) {
    userMask = userMask || channel.id == -2;
    realMask = realMask || channel.id == -3;
  }
  mask->hasChannel = userMask;
  if (length >= kWithRealFields) {
    const uint8_t realFlags = data.readU8();
    const uint8_t realDefault = data.readU8();
    const int32_t top = data.readS32(), left = data.readS32();
    const int32_t bottom = data.readS32(), right = data.readS32();
    if (userMask && realMask) {
      mask->channelId = -3;
      mask->flags = realFlags;
      mask->defaultColour = realDefault;
      mask->top = top;
      mask->left = left;
      mask->bottom = bottom;
      mask->right = right;
    }
  }
  if ((flags & 0x10) == 0) return;
  const uint8_t which = data.readU8();
  if (which & 0x01) mask->density = data.readU8();
  if (which & 0x02) {
    uint8_t feather[8] = {};
    data.read(feather, 8);
    // Any bit but the sign set: a feather other than +0 and -0.
    feather[0] &= 0x7F;
    for (uint8_t byte : feather) mask->feathered = mask->feathered || byte != 0;
  }
}

// The layer count at `at`, read no further than `end`.
int16_t layerCountAt(const SpanReader& in, uint64_t at, uint64_t end) {
  SpanReader count = in.bounded(end);
  count.seek(at);
  return count.readS16();
}

// Whether the merged image's first channel past its colours is the merged
// result's transparency. Only the document can say so: a negative layer
// count, or a block saying the merged transparency was saved (Mtrn, or
// Mt16 and Mt32 for the deeper samples). Without either, extra channels
// are spot colours or saved selections, and the canvas is opaque.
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
    at = checked::saturatingAdd(block.dataStart, checked::saturatingAdd(block.length, 3) & ~uint64_t{3});
  }
  return false;
}

}  // namespace

PsdDocument::PsdDocument() = default;

PsdDocument::~PsdDocument() { clear(); }

bool PsdDocument::load(const char* path) {
  if (!open(path)) return false;
  decodeAllLayers();
  return true;
}

bool PsdDocument::loadFromMemory(const uint8_t* data, size_t size) {
  if (!openFromMemory(data, size)) return false;
  decodeAllLayers();
  return true;
}

bool PsdDocument::open(const char* path) {
  clear();
  status = LoadStatus::Ok;
  openErrno = 0;
  input = std::make_unique<InputSource>();
  switch (input->open(path, limits.streamInputBytes)) {
    case InputSource::OpenResult::kOk: break;
    case InputSource::OpenResult::kFailed:
      status = LoadStatus::CannotOpen;
      openErrno = errno;
      input.reset();
      return false;
    case InputSource::OpenResult::kTooLarge:
      status = LoadStatus::TooLarge;
      input.reset();
      return false;
  }
  input->setLookInterval(limits.changeLookMicroseconds);
  readCache = std::make_unique<ReadCache>();
  SpanReader in(*input, *readCache);
  return openBytes(in);
}

bool PsdDocument::openFromMemory(const uint8_t* data, size_t size) {
  clear();
  status = LoadStatus::Ok;
  openErrno = 0;
  input = std::make_unique<InputSource>();
  input->useMemory(data, size);
  readCache = std::make_unique<ReadCache>();
  SpanReader in(*input, *readCache);
  return openBytes(in);
}

bool PsdDocument::inputChanged() const {
  if (!input) return changedWhenClosed;
  return !input->finalCheck();
}

bool PsdDocument::mayMixOldAndNew(uint64_t readOrder) const {
  return input && input->mayHaveReadChanged(readOrder);
}

bool PsdDocument::openBytes(SpanReader& in) {
  warnings.clear();
  profile = AppliedProfile();
  if (!readHeader(in)) {
    clear();
    return false;
  }
  readColourModeData(in);
  readImageResources(in);
  if (!prepareConversion()) {
    clear();
    return false;
  }
  if (!readLayerRecords(in)) {
    clear();
    return false;
  }
  startChannelPass(in);
  loaded = true;
  return true;
}

// Every layer into a buffer of its own, then the file is closed.
void PsdDocument::decodeAllLayers() {
  for (LayerRecord& record : records) {
    PixelStore own;
    PixelStatus layerStatus = PixelStatus::NotReached;
    if (decodeNextLayer(&own, &layerStatus) < 0) break;
    if (layerStatus == PixelStatus::Decoded) record.pixels = own.release();
  }
  changedWhenClosed = inputChanged();
  for (LayerRecord& record : records)
    record.inputChangedWhileRead = record.pixels && mayMixOldAndNew(record.readOrder);
  pass.reset();
  input.reset();
  readCache.reset();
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
  kind = DocumentKind();
  unsupportedReason.clear();
  // A header cut off by the end of the file has nothing after it to read;
  // its missing fields are zeros, not a kind of document to refuse.
  if (in.size() < kHeaderBytes) return true;
  unsupportedReason = refusalReason(version, depth, colorMode);
  if (!unsupportedReason.empty()) {
    status = LoadStatus::Unsupported;
    return false;
  }
  kind = kindOf(version, depth, colorMode);
  return true;
}

// Lab needs no profile: it is D50 by definition, and an embedded one (some
// writers embed an abstract "Lab identity") is not looked at. CMYK does:
// without one it cannot be converted, and the document is refused.
bool PsdDocument::prepareConversion() {
  converter.reset();
  if (kind.model == ColourModel::kLab) converter = labConverter(kind.bits);
  // 32-bit floats are linear light in the profile's primaries: other
  // primaries than sRGB's are converted, whether asked or not.
  if (kind.model == ColourModel::kRgb && kind.bits == SampleBits::kThirtyTwo) {
    ColourConversion linear = linearRgbToSrgb(iccProfile);
    if (!linear.error.empty()) warnings.push_back(linear.error);
    if (linear.converter) {
      converter = std::move(linear.converter);
      kind.model = ColourModel::kProfiledRgb;
      profile.source = linear.source;
      profile.description = linear.description;
    }
    return true;
  }
  const bool rgbOrGray = kind.model == ColourModel::kRgb || kind.model == ColourModel::kGray;
  if (colourOptions.convertToSrgb && rgbOrGray && kind.bits != SampleBits::kThirtyTwo &&
      colorMode != 8) {
    ColourConversion fromProfile =
        embeddedToSrgb(iccProfile, kind.model == ColourModel::kGray, kind.bits);
    if (!fromProfile.error.empty()) warnings.push_back(fromProfile.error);
    if (fromProfile.converter) {
      converter = std::move(fromProfile.converter);
      kind.model = kind.model == ColourModel::kGray ? ColourModel::kProfiledGray
                                                   : ColourModel::kProfiledRgb;
      profile.source = fromProfile.source;
      profile.description = fromProfile.description;
    }
    return true;
  }
  if (kind.model != ColourModel::kCmyk) return true;
  ColourConversion cmyk = cmykToSrgb(iccProfile, colourOptions.cmykProfilePath,
                                     colourOptions.systemCmykProfilePath, kind.bits);
  if (!cmyk.warning.empty()) warnings.push_back(cmyk.warning);
  if (!cmyk.converter) {
    status = LoadStatus::Unsupported;
    unsupportedReason = cmyk.error;
    return false;
  }
  converter = std::move(cmyk.converter);
  profile.source = cmyk.source;
  profile.description = cmyk.description;
  return true;
}

bool PsdDocument::skipSection(SpanReader& in) {
  in.skip(in.readU32());
  return true;
}

// An indexed document's palette: 256 reds, then 256 greens, then 256 blues.
// Colours the section does not hold are black.
void PsdDocument::readColourModeData(SpanReader& in) {
  palette.clear();
  if (kind.model != ColourModel::kIndexed) {
    skipSection(in);
    return;
  }
  const uint64_t length = in.readU32();
  const uint64_t start = in.tell();
  SpanReader section = in.bounded(checked::saturatingAdd(start, length));
  uint8_t planes[768] = {};
  section.read(planes, sizeof planes);
  palette.resize(256);
  for (size_t i = 0; i < 256; ++i)
    palette[i] = kOpaquePaletteColour | uint32_t(planes[i]) << 16 | uint32_t(planes[256 + i]) << 8 |
                 planes[512 + i];
  in.skip(length);
}

// Each resource: a signature, a u16 id, a name (length byte and bytes, padded
// to an even count), a u32 size and the data, padded to an even count. Of
// use here: an indexed document's transparency index and the ICC profile.
void PsdDocument::readImageResources(SpanReader& in) {
  iccProfile.clear();
  channelNames.clear();
  const uint64_t length = in.readU32();
  const uint64_t start = in.tell();
  const uint64_t end = checked::saturatingAdd(start, length);
  SpanReader section = in.bounded(end);
  uint64_t at = start;
  while (at < section.size() && section.size() - at >= 12) {
    section.seek(at + 4);  // past the signature
    const uint16_t id = section.readU16();
    const uint32_t nameLength = section.readU8();
    section.skip(nameLength + ((nameLength & 1) ? 0 : 1));
    const uint64_t size = section.readU32();
    const uint64_t dataStart = section.tell();
    if (id == kTransparencyIndexResource && size >= 2) {
      const uint16_t index = section.readU16();
      if (index < palette.size()) palette[index] &= 0x00FFFFFFu;
    } else if (id == kChannelNamesResource && channelNames.empty()) {
      SpanReader names = section.bounded(checked::saturatingAdd(dataStart, size));
      while (names.remainingAt(names.tell()) >= 4) channelNames.push_back(readUnicodeString(names));
    } else if (id == kIccProfileResource && iccProfile.empty()) {
      // No more than the section holds: a damaged size asks for nothing.
      const uint64_t held = section.remainingAt(dataStart);
      iccProfile.resize(size_t(size < held ? size : held));
      iccProfile.resize(size_t(section.read(iccProfile.data(), iccProfile.size())));
    }
    at = checked::saturatingAdd(dataStart, size + (size & 1));
  }
  in.skip(length);
}

bool PsdDocument::readLayerRecords(SpanReader& in) {
  flatDocument = false;
  mergedTransparency = false;
  layerInfoEnd = 0;
  const uint64_t sectionLength = in.readUnsigned(kind.format.sectionLengthBytes());
  const uint64_t sectionStart = in.tell();
  const uint64_t sectionEnd = checked::saturatingAdd(sectionStart, sectionLength);
  imageDataStart = sectionEnd;
  SpanReader section = in.bounded(sectionEnd);
  uint64_t infoStart = 0;
  uint64_t infoEnd = 0;
  if (sectionLength != 0) {
    SpanReader blocks = section;
    mergedTransparency = declaresMergedTransparency(blocks, sectionEnd, kind.format);
  }
  if (sectionLength == 0 || kind.mergedImageOnly() ||
      !findLayerInfo(section, sectionEnd, &infoStart, &infoEnd)) {
    // No layers: the merged image is the one layer.
    makeCanvasLayer();
    return true;
  }
  layerInfoEnd = infoEnd;
  SpanReader info = section.bounded(infoEnd);
  info.seek(infoStart);

  int32_t layers = info.readS16();
  if (layers < 0) layers = -layers;  // negative: first alpha is the merged transparency
  records.resize(size_t(layers));
  count = layers;

  for (LayerRecord& record : records) {
    record.top = info.readS32();
    record.left = info.readS32();
    record.bottom = info.readS32();
    record.right = info.readS32();
    record.channelCount = info.readU16();
    record.channelInfo.resize(record.channelCount);
    for (ChannelInfo& channel : record.channelInfo) {
      channel.id = info.readS16();
      channel.length = info.readUnsigned(kind.format.channelLengthBytes());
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
    readLayerBlocks(extra, nameAt + ((1 + uint64_t(nameLength) + 3) & ~uint64_t{3}), record);
    info.seek(extraStart + extraLength);
  }
  in.seek(info.tell());  // the channel data
  findClippingBases();
  return true;
}

// Records lie bottom first, a group as its divider, its layers, then its
// own record; so the layer below a clipped one is the record before it.
// Walking down, a divider ends the group (no base), a group's own record
// would make the group's composite the base. A run of clipped layers
// shares one base, so each walk starts where the one before it ended.
void PsdDocument::findClippingBases() {
  for (size_t i = 0; i < records.size(); ++i) {
    LayerRecord& record = records[i];
    if (record.clipping == 0 || isSectionRecord(record)) continue;
    if (i > 0 && records[i - 1].clipping != 0 && !isSectionRecord(records[i - 1])) {
      record.clippingBase = records[i - 1].clippingBase;
      record.clipsToGroup = records[i - 1].clipsToGroup;
      continue;
    }
    for (size_t j = i; j-- > 0;) {
      const LayerRecord& below = records[j];
      if (below.sectionType == kGroupDividerSection) break;
      if (isSectionRecord(below)) {
        record.clipsToGroup = true;
        break;
      }
      if (below.clipping != 0) continue;
      record.clippingBase = int32_t(j);
      break;
    }
  }
}

// The blocks of one layer record that say what the layer is: its Unicode
// name and its section divider, lsct or, as writers mark groups nested
// deeply, lsdk, which holds the same fields; its fill opacity, vector mask,
// effects, and whether it adjusts or fills instead of holding pixels.
// Everything else is passed over; each block is a signature, a key, a
// length and that many bytes.
void PsdDocument::readLayerBlocks(const SpanReader& extra, uint64_t at, LayerRecord& record) {
  SpanReader blocks = extra;
  TaggedBlock block;
  bool objectBasedEffects = false;
  uint16_t fixed = 0;
  while (readTaggedBlock(blocks, at, kind.format, &block)) {
    SpanReader data = blocks.bounded(std::min(block.end(), blocks.size()));
    if (block.is("luni")) {
      record.hasUnicodeName = true;
      record.unicodeName = readUnicodeString(data);
    } else if (block.is("iOpa") && block.length >= 1) {
      record.fillOpacity = data.readU8();
    } else if (block.is("vmsk") || block.is("vsms")) {
      record.hasVectorMask = true;
    } else if (block.is("lfx2") || block.is("lmfx")) {
      record.effects |= objectEffects(data);
      objectBasedEffects = true;
    } else if (block.is("lrFX")) {
      fixed = fixedEffects(data);
    } else if (isAdjustmentKey(block)) {
      record.isAdjustment = true;
    } else if (block.is("SoCo") || block.is("GdFl") || block.is("PtFl")) {
      record.hasFillContent = true;
    } else if ((block.is("lsct") || block.is("lsdk")) && block.length >= 4) {
      record.sectionType = int32_t(data.readU32());
      uint8_t blendSignature[4] = {};
      if (block.length >= 12 && data.read(blendSignature, 4) == 4 &&
          data.read(record.sectionBlendKey, 4) == 4) {
        record.hasSectionBlendKey = true;
      }
    }
    at = block.end();
  }
  // The older form says less, and writers add it beside the newer.
  if (!objectBasedEffects) record.effects = fixed;
}

// Where the layer info's count, records and channel data lie. A layer info
// of length 0 holds no count. When it is empty, a 16-bit document keeps them
// in an Lr16 tagged block after the global mask info instead, a 32-bit one
// in an Lr32 block. False when no
// layer info holds any layer.
bool PsdDocument::findLayerInfo(SpanReader& section, uint64_t sectionEnd, uint64_t* start,
                                uint64_t* end) {
  const uint64_t length = section.readUnsigned(kind.format.sectionLengthBytes());
  const uint64_t infoStart = section.tell();
  const uint64_t infoEnd = std::min(checked::saturatingAdd(infoStart, length), sectionEnd);
  if (length >= 2 && layerCountAt(section, infoStart, infoEnd) != 0) {
    *start = infoStart;
    *end = infoEnd;
    return true;
  }
  section.seek(checked::saturatingAdd(infoStart, length));
  const uint64_t maskLength = section.readU32();
  uint64_t at = checked::saturatingAdd(section.tell(), maskLength);
  TaggedBlock block;
  while (readTaggedBlock(section, at, kind.format, &block)) {
    const uint64_t dataEnd = std::min(block.end(), sectionEnd);
    if (block.is("Lr16") || block.is("Lr32")) {
      if (block.length < 2 || layerCountAt(section, block.dataStart, dataEnd) == 0) return false;
      *start = block.dataStart;
      *end = dataEnd;
      return true;
    }
    // Blocks at this level are padded to a multiple of 4.
    at = checked::saturatingAdd(block.dataStart, checked::saturatingAdd(block.length, 3) & ~uint64_t{3});
  }
  return false;
}

// One canvas-sized layer, or for a multichannel document one per channel,
// named after it ("Channel N", from 1, where resource 1045 names none).
void PsdDocument::makeCanvasLayer() {
  flatDocument = true;
  const bool multichannel = kind.model == ColourModel::kMultichannel;
  const size_t layers = multichannel ? std::min(channels, kMaxDocumentChannels) : 1;
  records.resize(layers);
  for (size_t i = 0; i < layers; ++i) {
    LayerRecord& canvas = records[i];
    canvas.bottom = int32_t(height);
    canvas.right = int32_t(width);
    canvas.channelCount = channels;
    if (!multichannel) continue;
    const bool named = i < channelNames.size() && !channelNames[i].empty();
    canvas.storedName = named ? channelNames[i] : "Channel " + std::to_string(i + 1);
    canvas.hasUnicodeName = named;
    if (named) canvas.unicodeName = channelNames[i];
    std::strncpy(canvas.name, canvas.storedName.c_str(), kNameBytesKept);
  }
  count = int32_t(layers);
}

LayerRecord* PsdDocument::layerRecord(int index) {
  if (index < 0 || index >= count) return nullptr;
  return &records[size_t(index)];
}

const LayerRecord* PsdDocument::layerRecord(int index) const {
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
  pass.reset();
  input.reset();
  readCache.reset();
  changedWhenClosed = false;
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
    case LoadStatus::TooLarge:
      return "not a regular file, and longer than the " + sizeText(limits.streamInputBytes) +
             " quorvex reads from a pipe or device; give the document as a file";
    case LoadStatus::Unsupported: return unsupportedReason;
  }
  return std::string();
}
