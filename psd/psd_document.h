// Reader for the layers of a Photoshop document: version 1 (PSD) and the
// large document format (PSB), RGB and grayscale of 8, 16 or 32 bits per
// channel, CMYK, Lab and multichannel of 8 or 16, duotone and indexed of 8
// and bitmap of 1, each layer as 8-bit sRGB RGBA.
//
// The file is a sequence of big-endian sections:
//   header (26 bytes: "8BPS", version, 6 reserved, channels, height, width,
//           depth, colour mode)
//   colour mode data      u32 length + bytes     (an indexed document's
//                                                 palette, else skipped)
//   image resources       u32 length + bytes     (the transparency index,
//                                                 the ICC profile and the
//                                                 channel names are read)
//   layer and mask info   length, then layer info: length, s16 layer count,
//                         the layer records, then each layer's channels
//                         (u16 compression code + data); then the global
//                         mask and tagged blocks, where a 16-bit document
//                         keeps its layer info (Lr16) instead, a 32-bit
//                         one in Lr32, and Mtrn, Mt16 or Mt32 says the
//                         merged image holds its transparency
//   image data            the merged image; read only when there are no
//                         layers, as one canvas-sized layer (one per
//                         channel for a multichannel document)
// The large format widens the two layer section lengths, the channel lengths
// and PackBits row counts (see file_format.h).
//
// The document owns every record and pixel buffer; pointers handed out stay
// valid until the next load(), clear() or destruction. Nothing here prints:
// failures come back as a LoadStatus and a per-layer PixelStatus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "psd/document_kind.h"

class InputSource;
class ReadCache;
class SegmentConverter;
class SpanReader;

// One pixel as 0xAARRGGBB.
using PackedPixel = uint32_t;

enum class LoadStatus : uint8_t {
  Ok,
  CannotOpen,    // the path could not be opened or read (see loadErrno())
  TooLarge,      // not a regular file, and longer than ReadLimits allows
  NotPsd,        // no "8BPS" signature
  Unsupported,   // a kind of document this reader would misread
};

// Why a layer has, or has not, a pixel buffer.
enum class PixelStatus : uint8_t {
  NotReached,        // the file ended before the layer's channel data
  OutsideLayerInfo,  // the layer info's declared end came first, the file going on
  Decoded,           // the layer has its buffer
  InvalidSize,       // width x height is negative or too large to address
  OverBudget,        // the buffer would pass the pixel-memory budget
  OutOfMemory,       // the allocation failed
};

// How decoded pixels lie in memory.
enum class PixelOrder : uint8_t {
  kPackedArgb,  // one PackedPixel word per pixel, 0xAARRGGBB
  kRgbaBytes,   // the bytes red, green, blue, alpha, as image writers take them
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using PixelBuffer = std::unique_ptr<PackedPixel[], FreeDeleter>;

// Memory for one layer's pixels that a caller uses again layer after layer,
// writing each layer before the next is decoded: decoding into it reuses
// what it holds when that is large enough.
class PixelStore {
 public:
  PackedPixel* data() const { return words_.get(); }
  // Room for `words` pixels (one at least), each set to `start`. False when
  // the memory cannot be had.
  bool prepare(uint64_t words, PackedPixel start);
  // The same room, its contents left as they are: for a caller that writes
  // every pixel.
  bool reserve(uint64_t words);
  PixelBuffer release() {
    capacity_ = 0;
    return std::move(words_);
  }

 private:
  PixelBuffer words_;
  uint64_t capacity_ = 0;
};

// Sees the alpha of a layer's pixels as they are put together, a run at a
// time and in order, before they are stored, and may change it: how a
// caller changes alpha on the way in, without a pass of its own over the
// stored pixels.
class AlphaRuns {
 public:
  virtual ~AlphaRuns() = default;
  // The alpha of n pixels, from pixel `first` of the layer (row-major) on.
  virtual void alphaRun(uint64_t first, uint8_t* alpha, size_t n) = 0;
};

// One layer's decoding, placed and admitted by the document in file order,
// and done by run() later on any thread: beside other layers' decoding and
// while the document goes on with the next layers, though not beside
// clear() or another load.
class LayerDecode {
 public:
  LayerDecode();
  ~LayerDecode();
  LayerDecode(LayerDecode&&) noexcept;
  LayerDecode& operator=(LayerDecode&&) noexcept;

  // Fills the memory of the store the layer was planned with, in `order`;
  // nothing for a layer without pixels to decode. Returns the layer's place
  // among the layers read, for PsdDocument::mayMixOldAndNew().
  // With `runs`, each run's alpha goes through it before it is stored.
  uint64_t run(PixelOrder order, AlphaRuns* runs = nullptr) const;
  // After run(), or after its bands: how many colour samples of 32-bit
  // floats were above 1.0 and clipped, as an 8-bit file cannot hold them.
  uint64_t clippedSamples() const;

  // A layer planned in bands (PsdDocument::planNextLayerInBands) is decoded
  // a band of rows at a time into the caller's memory: either each band on
  // its own, on any thread and in any order, or in order through LayerRows.
  int32_t width() const;
  int32_t height() const;
  // Whether bands can be decoded on their own: every channel raw or
  // PackBits (its row counts read here, once, and summed into where each
  // row starts), its rows inside the channel's data. False: only in order.
  // Run once, before any band.
  bool prepareBands();
  // Rows [firstRow, firstRow + rows) into `out`, rows x width pixels in
  // `order`. False when some PackBits row of the band does not take exactly
  // its row count or the band's rows do not give exactly their bytes (a
  // damaged channel, whose samples run on across rows): the band is then
  // not what run() gives, and the layer must be decoded in order.
  bool runBand(PixelOrder order, int32_t firstRow, int32_t rows, void* out) const;
  // Once every band is decoded: what run() returns.
  uint64_t finishReads() const;

 private:
  friend class PsdDocument;
  friend class LayerRows;
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// A layer planned in bands, decoded in order a band at a time, top to
// bottom, each band as run() would give those rows: for channels that can
// only be read from their start (ZIP, damaged PackBits), and for a caller
// whose AlphaRuns needs the rows in order.
class LayerRows {
 public:
  LayerRows();
  ~LayerRows();
  LayerRows(const LayerRows&) = delete;
  LayerRows& operator=(const LayerRows&) = delete;

  // False when `decode` has nothing to decode. The decode must outlive the
  // rows asked for.
  bool start(const LayerDecode& decode, PixelOrder order, AlphaRuns* runs = nullptr);
  // The next `rows` rows into `out`.
  void next(void* out, int32_t rows);
  // After the last rows: what run() returns.
  uint64_t end();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct ChannelInfo {
  int16_t id = 0;        // -1 alpha, 0 red, 1 green, 2 blue, -2/-3 masks
  uint64_t length = 0;   // bytes of channel data, compression code included
};

// A layer's raster mask as its record describes it: the layer mask data
// and the channel it names (-2, the user mask, or -3, the real user mask
// where the record has both and the data holds the real fields).
struct LayerMask {
  bool present = false;  // the data holds a rectangle, default colour and flags
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  uint8_t defaultColour = 0;  // every value outside the rectangle
  uint8_t flags = 0;          // bit 1: disabled
  int16_t channelId = -2;
  bool hasChannel = false;  // the record lists that channel
  uint8_t density = 255;    // the user mask density
  bool feathered = false;   // a user mask feather other than 0

  bool disabled() const { return (flags & 0x02) != 0; }
};

// The layer effects a record turns on, one bit each: an effect counts only
// when the effects as a whole and the effect itself are on.
enum LayerEffect : uint16_t {
  kDropShadow = 1u << 0,
  kInnerShadow = 1u << 1,
  kOuterGlow = 1u << 2,
  kInnerGlow = 1u << 3,
  kBevelEmboss = 1u << 4,
  kSatin = 1u << 5,
  kColorOverlay = 1u << 6,
  kGradientOverlay = 1u << 7,
  kPatternOverlay = 1u << 8,
  kStroke = 1u << 9,
};
constexpr int kLayerEffectCount = 10;

// 8-bit values over a rectangle of document pixels; outside it every value
// is `outside`.
struct MaskPlane {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t outside = 0;
  std::unique_ptr<uint8_t[], FreeDeleter> values;  // width x height, row-major
  uint64_t capacity = 0;  // bytes `values` holds

  // Room for `count` values, reusing what is held when it is enough, its
  // contents left as they are. False when the memory cannot be had.
  bool hold(uint64_t count) {
    if (count <= capacity && values) return true;
    values.reset();
    capacity = 0;
    if (count > SIZE_MAX) return false;
    values.reset(static_cast<uint8_t*>(std::malloc(size_t(count ? count : 1))));
    if (!values) return false;
    capacity = count;
    return true;
  }

  uint8_t at(int64_t x, int64_t y) const {
    if (x < left || y < top || x >= int64_t(left) + width || y >= int64_t(top) + height)
      return outside;
    return values[size_t(y - top) * size_t(width) + size_t(x - left)];
  }
};

// Part of the document, in its pixels.
struct DocumentArea {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
};

// One mask channel's decoding, planned by the document and run on any
// thread while the document is open (as LayerDecode).
class MaskDecode {
 public:
  MaskDecode();
  ~MaskDecode();
  MaskDecode(MaskDecode&&) noexcept;
  MaskDecode& operator=(MaskDecode&&) noexcept;

  bool planned() const { return plan_ != nullptr; }
  // The mask's values inside the area it was planned for, 8 bits each;
  // outside its rectangle, its default colour. False when the memory for
  // them cannot be had.
  bool run(MaskPlane* plane) const;

 private:
  friend class PsdDocument;
  friend class MaskRows;
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// A planned mask's values a row at a time, top to bottom, in one row's
// memory: for a caller that applies the mask as its layer's rows come,
// without a plane of the whole mask. Its memory is used again by the next
// start().
class MaskRows {
 public:
  MaskRows();
  ~MaskRows();
  MaskRows(const MaskRows&) = delete;
  MaskRows& operator=(const MaskRows&) = delete;
  MaskRows(MaskRows&&) noexcept;
  MaskRows& operator=(MaskRows&&) noexcept;

  // False when `decode` is not planned or the memory for a row cannot be
  // had. The decode must outlive the rows asked for.
  bool start(const MaskDecode& decode);
  // The values of document row y inside the area the mask was planned for,
  // as a plane one row high (outside it, or outside the mask's rectangle,
  // a plane of no rows: the default colour). Rows are asked for in
  // increasing order; the plane is good until the next call.
  const MaskPlane& row(int64_t y);
  // Lets go of the decoding once the layer is done; the row's memory is
  // kept for the next start().
  void end();

 private:
  struct State;
  std::unique_ptr<State> state_;
  MaskPlane row_;
  MaskPlane none_;
};

struct LayerRecord {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  uint16_t channelCount = 0;
  char blendModeKey[4] = {};
  uint8_t opacity = 0;
  uint8_t flags = 0;
  bool transparencyUnlocked = false;
  bool hidden = false;
  char name[34] = {};
  uint8_t clipping = 0;  // not 0: clipped to the layer below
  std::string storedName;  // the whole stored name, up to 255 bytes
  // From the layer's tagged blocks: its Unicode name (luni), as UTF-8, and
  // its section divider (lsct, or lsdk when nested deeply): 1 or 2 a
  // group's own record, 3 the divider that opens the group's layers, -1
  // none; with the blend mode the group has when the block gives one.
  bool hasUnicodeName = false;
  std::string unicodeName;
  int32_t sectionType = -1;
  bool hasSectionBlendKey = false;
  char sectionBlendKey[4] = {};
  std::vector<ChannelInfo> channelInfo;
  LayerMask mask;
  uint8_t fillOpacity = 255;   // the iOpa block
  bool hasVectorMask = false;  // a vmsk or vsms block
  uint16_t effects = 0;        // LayerEffect bits
  bool isAdjustment = false;   // an adjustment layer's block
  bool hasFillContent = false;  // a fill layer's block (solid, gradient, pattern)
  // A clipped layer's clipping base: the nearest record before it in its
  // group that is not clipped itself; -1 for none (also for a layer not
  // clipped). clipsToGroup: that record would be a group's own record.
  int32_t clippingBase = -1;
  bool clipsToGroup = false;
  PixelBuffer pixels;
  PixelStatus pixelStatus = PixelStatus::NotReached;
  // Decoded by decodeNextLayer() or load(): its LayerDecode::run() result;
  // after load(), whether it may mix old and new content.
  uint64_t readOrder = 0;
  bool inputChangedWhileRead = false;
  uint64_t clippedSamples = 0;  // see LayerDecode::clippedSamples
};

// Limits on what one document may make the reader hold.
struct ReadLimits {
  // Total layer buffers allowed: base + perInputByte x document size.
  uint64_t pixelBudgetBase = uint64_t{256} << 20;
  uint64_t pixelBudgetPerInputByte = 2048;
  // An input that is not a regular file (a pipe, a device) is read whole
  // into memory, and refused past this many bytes.
  uint64_t streamInputBytes = uint64_t{4} << 30;
  // A layer whose channels take at most this many bytes of a file is read
  // with one read; a larger one through windows of each channel.
  uint64_t layerReadAtOnceBytes = uint64_t{4} << 20;
  // How often, at most, a file is looked at for a change while it is read
  // (its size and modification time, before a layer is placed and after it
  // is read); 0: every time.
  uint64_t changeLookMicroseconds = 1000;
};

// How colours that need a profile are converted.
struct ColourOptions {
  // A CMYK document without a usable embedded profile is converted from
  // this one (empty: none given), else from the system's default.
  std::string cmykProfilePath;
  std::string systemCmykProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  // RGB and grayscale of 8 or 16 bits that embed a profile other than sRGB
  // are converted from it; otherwise their samples are taken as stored
  // (normal maps and masks must never be colour-managed).
  bool convertToSrgb = false;
};

// The profile a document's colours were converted from, for the manifest.
struct AppliedProfile {
  enum class Source : uint8_t { kNone, kEmbedded, kOption, kSystem };
  Source source = Source::kNone;
  std::string description;
};

class PsdDocument {
 public:
  PsdDocument();
  ~PsdDocument();
  PsdDocument(const PsdDocument&) = delete;
  PsdDocument& operator=(const PsdDocument&) = delete;

  bool load(const char* path);
  // The same reading over bytes already in memory; they need to outlive
  // only this call.
  bool loadFromMemory(const uint8_t* data, size_t size);

  // One layer at a time, for callers that write each layer before the next
  // is decoded, so that only the layers in flight are held. open() reads
  // everything load() reads but the pixels, and keeps the file open until
  // the last layer is decoded or clear(); decodeNextLayer() then decodes the
  // layers in file order exactly as load() does. Data given to
  // openFromMemory() must outlive the decoding.
  bool open(const char* path);
  bool openFromMemory(const uint8_t* data, size_t size);
  // Decodes the next layer and returns its index, or -1 after the last. Its
  // pixels go into `store`, in `order`; without one, its data is only passed
  // over and its status says what decoding would have given. The record
  // keeps no pixels either way.
  int decodeNextLayer(PixelStore* store, PixelStatus* status,
                      PixelOrder order = PixelOrder::kPackedArgb);
  // The same in two steps, so that layers can be decoded side by side: the
  // next layer's place in the file, its status and its memory in `store`,
  // here and in file order; its pixels when `decode` is run.
  int planNextLayer(PixelStore* store, PixelStatus* status, LayerDecode* decode);
  // The same for a layer to be decoded in bands: its pixels are admitted
  // and counted against the budget as planNextLayer's, but no memory is
  // taken for them; the caller's bands hold them (see LayerDecode).
  int planNextLayerInBands(PixelStatus* status, LayerDecode* decode);
  // Counts `bytes` of pixels that a caller makes beside the layers' own
  // (a layer put into a larger image) against the same budget. False, and
  // nothing counted, when they would pass it.
  bool admitMorePixels(uint64_t bytes);
  // Once the layers are decoded: true when the file read is no longer the
  // one opened (its size or modification time changed, or a read came back
  // short). Then mayMixOldAndNew() tells which layers, by what run() gave,
  // may have been read after the change. After load(), what load() found.
  bool inputChanged() const;
  // While layers are being decoded: the mask channel of layer `index`,
  // wherever it lies, to be decoded inside `area` (clipped to the mask's
  // rectangle). False when it cannot be read: the record names no such
  // channel, the channels' places are not known from the records, or the
  // mask is larger than the pixel budget allows a layer.
  bool planMask(int index, const DocumentArea& area, MaskDecode* decode) const;
  bool mayMixOldAndNew(uint64_t readOrder) const;

  int layerCount() const { return count; }
  LayerRecord* layerRecord(int index);
  const LayerRecord* layerRecord(int index) const;
  // True when the layers are the canvas made of the merged image: a
  // document without layers, an indexed or bitmap one, or a multichannel
  // one (a canvas-sized gray layer per channel).
  bool isCanvasOnly() const { return flatDocument; }
  PackedPixel* layerPixels(int index, int& width, int& height, int& x, int& y);
  bool isLayerHidden(int index) const;
  PixelStatus layerPixelStatus(int index) const;
  void clear();

  LoadStatus loadStatus() const { return status; }
  int loadErrno() const { return openErrno; }
  // One line saying why the last load failed; empty after a success.
  std::string loadErrorText() const;

  void setLimits(const ReadLimits& newLimits) { limits = newLimits; }
  void setColourOptions(const ColourOptions& options) { colourOptions = options; }
  const AppliedProfile& appliedProfile() const { return profile; }
  // Lines about the last load that are not failures, such as an embedded
  // profile that could not be used.
  const std::vector<std::string>& loadWarnings() const { return warnings; }

  // Big-endian to host order; the file stores every integer big-endian.
  static uint16_t swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
  static uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  static void swap16(uint16_t* v) { *v = swap16(*v); }
  static void swap32(uint32_t* v) { *v = swap32(*v); }

  // Header fields of the last load.
  char signature[4] = {};
  uint16_t version = 0;
  uint8_t reserved[6] = {};
  uint16_t channels = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  uint16_t depth = 0;
  uint16_t colorMode = 0;

 private:
  struct ChannelPass;
  bool openBytes(SpanReader& in);
  void decodeAllLayers();
  void startChannelPass(const SpanReader& in);
  uint64_t channelDataEnd(const SpanReader& in, bool* cutByFileEnd) const;
  int planLayer(PixelStore* store, bool inBands, PixelStatus* status, LayerDecode* decode);
  void planLayerChannels(LayerRecord& record, PixelStore* store, bool inBands,
                         LayerDecode* decode);
  void planFlatImage(LayerRecord& record, size_t index, PixelStore* store, bool inBands,
                     LayerDecode* decode);
  PixelStatus admitPixels(const LayerRecord& record, uint64_t* bytes) const;
  bool readHeader(SpanReader& in);
  bool skipSection(SpanReader& in);
  void readColourModeData(SpanReader& in);
  void readImageResources(SpanReader& in);
  bool prepareConversion();
  bool readLayerRecords(SpanReader& in);
  void readLayerBlocks(const SpanReader& extra, uint64_t at, LayerRecord& record);
  void findClippingBases();
  bool findLayerInfo(SpanReader& section, uint64_t sectionEnd, uint64_t* start, uint64_t* end);
  void makeCanvasLayer();
  bool recordsAreConsistent(uint64_t channelDataStart) const;

  std::vector<LayerRecord> records;
  int32_t count = 0;
  bool loaded = false;

  // Set by readHeader and the sections before the layers.
  DocumentKind kind;
  std::vector<PackedPixel> palette;  // 256 words for an indexed document
  std::vector<uint8_t> iccProfile;   // image resource 1039, when there is one
  std::vector<std::string> channelNames;  // image resource 1045, as UTF-8
  // Lab and CMYK: what turns the gathered planes into red, green and blue.
  std::shared_ptr<const SegmentConverter> converter;

  // Set by readLayerRecords for the channel pass.
  bool flatDocument = false;
  bool mergedTransparency = false;  // the merged image's first extra channel is alpha
  uint64_t layerInfoEnd = 0;
  uint64_t imageDataStart = 0;

  // The input while layers are being decoded.
  std::unique_ptr<InputSource> input;
  std::unique_ptr<ReadCache> readCache;  // for the records, on the calling thread
  std::unique_ptr<ChannelPass> pass;
  bool changedWhenClosed = false;

  ReadLimits limits;
  ColourOptions colourOptions;
  AppliedProfile profile;
  std::vector<std::string> warnings;
  uint64_t pixelBytesHeld = 0;  // of every layer decoded, also those since released
  LoadStatus status = LoadStatus::Ok;
  int openErrno = 0;
  std::string unsupportedReason;
};
