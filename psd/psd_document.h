// Reader for the layers of a Photoshop document: version 1 (PSD) and the
// large document format (PSB), RGB and grayscale of 8, 16 or 32 bits per
// channel, CMYK, Lab and multichannel of 8 or 16, duotone and indexed of 8
// and bitmap of 1, each layer as 8-bit sRGB RGBA.
//
// The file is a sequence of big-endian sections:
//   header (26 bytes: "8BPS", version, 6 reserved, channels, height, width,
//           depth, colour mode)                            file_header.cpp
//   colour mode data      u32 length + bytes     (an indexed document's
//                                                 palette, else skipped)
//                                                      colour_mode_data.cpp
//   image resources       u32 length + resources (the transparency index,
//                                                 the ICC profile and the
//                                                 channel names are read)
//                                                       image_resources.cpp
//   layer and mask info   length, then layer info: length, s16 layer count,
//                         the layer records (layer_records.cpp, with their
//                         mask data and tagged blocks), then each layer's
//                         channels (u16 compression code + data); then the
//                         global mask and tagged blocks, where a 16-bit
//                         document keeps its layer info (Lr16) instead, a
//                         32-bit one in Lr32 (layer_info.cpp), and Mtrn,
//                         Mt16 or Mt32 says the merged image holds its
//                         transparency
//   image data            the merged image; read only when there are no
//                         layers, as one canvas-sized layer (one per
//                         channel for a multichannel document)
//                                                          merged_image.cpp
// The large format widens the two layer section lengths, the channel lengths
// and PackBits row counts (see file_format.h). The channels are placed
// (channel_placement.cpp), admitted against the pixel budget
// (pixel_budget.cpp) and decoded whole (layer_decoding.cpp) or in bands
// (layer_bands.cpp); masks by mask_decoding.cpp.
//
// The document owns every record and pixel buffer; pointers handed out stay
// valid until the next load(), clear() or destruction. Nothing here prints:
// failures come back as a LoadStatus and a per-layer PixelStatus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "psd/document_kind.h"
#include "psd/layer_decode.h"
#include "psd/layer_record.h"
#include "psd/pixel_types.h"
#include "psd/read_options.h"

class InputSource;
class ReadCache;
class SegmentConverter;
class SpanReader;
struct ChannelPass;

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

  int layerCount() const { return int(records_.size()); }
  LayerRecord* layerRecord(int index);
  const LayerRecord* layerRecord(int index) const;
  const std::vector<LayerRecord>& layerRecords() const { return records_; }
  // True when the layers are made of the merged image: a document without
  // layers (one canvas-sized layer), an indexed or bitmap one, or a
  // multichannel one (a canvas-sized gray layer per channel).
  bool layersAreMergedImage() const { return mergedImageLayers_; }
  PackedPixel* layerPixels(int index, int& width, int& height, int& x, int& y);
  bool isLayerHidden(int index) const;
  PixelStatus layerPixelStatus(int index) const;
  void clear();

  LoadStatus loadStatus() const { return status_; }
  int loadErrno() const { return openErrno_; }
  // One line saying why the last load failed; empty after a success.
  std::string loadErrorText() const;

  void setLimits(const ReadLimits& limits) { limits_ = limits; }
  const ReadLimits& limits() const { return limits_; }
  void setColourOptions(const ColourOptions& options) { colourOptions_ = options; }
  const AppliedProfile& appliedProfile() const { return profile_; }
  // Lines about the last load that are not failures, such as an embedded
  // profile that could not be used.
  const std::vector<std::string>& loadWarnings() const { return warnings_; }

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
  // Each defined in the file that reads that part (see the top).
  // What open() and openFromMemory() share: a fresh input before it is
  // opened, and the reading of everything but the pixels after.
  InputSource& startInput();
  bool readOpenedInput();
  void decodeAllLayers();
  bool readHeader(SpanReader& in);
  void readColourModeData(SpanReader& in);
  void readImageResources(SpanReader& in);
  bool prepareConversion();
  void readLayerRecords(SpanReader& in);
  void makeMergedImageLayers();
  void startChannelPass(const SpanReader& in);
  bool recordsAreConsistent(uint64_t channelDataStart) const;
  uint64_t channelDataEnd(const SpanReader& in, bool* cutByFileEnd) const;
  int planLayer(PixelStore* store, bool inBands, PixelStatus* status, LayerDecode* decode);
  void planLayerChannels(LayerRecord& record, PixelStore* store, bool inBands,
                         LayerDecode* decode);
  void planMergedImageLayer(LayerRecord& record, size_t index, PixelStore* store, bool inBands,
                            LayerDecode* decode);
  PixelStatus admitPixels(const LayerRecord& record, uint64_t* bytes) const;

  std::vector<LayerRecord> records_;

  // Set by readHeader and the sections before the layers.
  DocumentKind kind_;
  std::vector<PackedPixel> palette_;  // 256 words for an indexed document
  std::vector<uint8_t> iccProfile_;   // image resource 1039, when there is one
  std::vector<std::string> channelNames_;  // image resource 1045, as UTF-8
  // Lab and CMYK: what turns the gathered planes into red, green and blue.
  std::shared_ptr<const SegmentConverter> converter_;

  // Set by readLayerRecords for the channel pass.
  bool mergedImageLayers_ = false;
  bool mergedTransparency_ = false;  // the merged image's first extra channel is alpha
  uint64_t layerInfoEnd_ = 0;
  uint64_t imageDataStart_ = 0;

  // The input while layers are being decoded.
  std::unique_ptr<InputSource> input_;
  std::unique_ptr<ReadCache> readCache_;  // for the records, on the calling thread
  std::unique_ptr<ChannelPass> pass_;
  bool changedWhenClosed_ = false;

  ReadLimits limits_;
  ColourOptions colourOptions_;
  AppliedProfile profile_;
  std::vector<std::string> warnings_;
  uint64_t pixelBytesHeld_ = 0;  // of every layer decoded, also those since released
  LoadStatus status_ = LoadStatus::Ok;
  int openErrno_ = 0;
  std::string unsupportedReason_;
};
