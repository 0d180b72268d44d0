// The document's life: opening an input (a file or bytes in memory), the
// sections read in file order before the pixels, decoding every layer for
// load(), the accessors and clear(). Each section has a file of its own.
#include "psd/psd_document.h"

#include <cerrno>
#include <cstring>

#include "psd/channel_pass.h"
#include "psd/input_source.h"
#include "psd/layer_geometry.h"
#include "psd/pixel_assembly.h"
#include "psd/refusals.h"
#include "psd/span_reader.h"

PsdDocument::PsdDocument() = default;

PsdDocument::~PsdDocument() { clear(); }

// Returns true once the sections are read, even when layers fail to decode. Each layer's outcome
// is in layerPixelStatus.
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

InputSource& PsdDocument::startInput() {
  // Clearing first drops the previous document's records, pass and counted pixel bytes, so the
  // budget starts from zero.
  clear();
  status_ = LoadStatus::Ok;
  openErrno_ = 0;
  input_ = std::make_unique<InputSource>();
  return *input_;
}

bool PsdDocument::open(const char* path) {
  InputSource& input = startInput();
  switch (input.open(path, limits_.streamInputBytes)) {
    case InputSource::OpenResult::kOk: break;
    case InputSource::OpenResult::kFailed:
      status_ = LoadStatus::CannotOpen;
      // errno is saved straight after the failed open, before later calls can change it.
      // loadErrorText turns it into text.
      openErrno_ = errno;
      input_.reset();
      return false;
    case InputSource::OpenResult::kTooLarge:
      status_ = LoadStatus::TooLarge;
      input_.reset();
      return false;
  }
  // Only file input gets a change-check interval; memory input skips this.
  input.setCheckInterval(limits_.changeCheckMicroseconds);
  return readOpenedInput();
}

bool PsdDocument::openFromMemory(const uint8_t* data, size_t size) {
  startInput().useMemory(data, size);
  return readOpenedInput();
}

// Everything but the pixels, in file order; the channel pass then waits
// at the first layer's channels.
bool PsdDocument::readOpenedInput() {
  // Sections are read in file order. Only a bad header or a failed prepareConversion fails the
  // open; the other sections do not.
  readCache_ = std::make_unique<ReadCache>();
  SpanReader in(*input_, *readCache_);
  warnings_.clear();
  // Reset so an earlier document's applied profile is not carried over.
  profile_ = AppliedProfile();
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
  readLayerRecords(in);
  startChannelPass(in);
  return true;
}

bool PsdDocument::inputChanged() const {
  // After the input is closed, the answer is the value decodeAllLayers saved.
  if (!input_) return changedWhenClosed_;
  return !input_->finalCheck();
}

bool PsdDocument::mayMixOldAndNew(uint64_t readOrder) const {
  return input_ && input_->mayHaveReadChanged(readOrder);
}

// Every layer into a buffer of its own, then the file is closed.
void PsdDocument::decodeAllLayers() {
  for (LayerRecord& record : records_) {
    PixelStore own;
    PixelStatus layerStatus = PixelStatus::NotReached;
    // A negative result stops decoding, and later records keep no pixels. A layer that is not
    // Decoded has its buffer freed when `own` goes out of scope.
    if (decodeNextLayer(&own, &layerStatus) < 0) break;
    if (layerStatus == PixelStatus::Decoded) record.pixels = own.release();
  }
  // Both this check and the loop below need input_, so they must run before it is reset.
  changedWhenClosed_ = inputChanged();
  for (LayerRecord& record : records_)
    record.inputChangedWhileRead = record.pixels && mayMixOldAndNew(record.readOrder);
  pass_.reset();
  input_.reset();
  readCache_.reset();
}

LayerRecord* PsdDocument::layerRecord(int index) {
  // An index out of range gives null, while isLayerHidden treats it as hidden.
  if (index < 0 || index >= layerCount()) return nullptr;
  return &records_[size_t(index)];
}

const LayerRecord* PsdDocument::layerRecord(int index) const {
  if (index < 0 || index >= layerCount()) return nullptr;
  return &records_[size_t(index)];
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
  if (index < 0 || index >= layerCount()) return true;
  return records_[size_t(index)].hidden;
}

PixelStatus PsdDocument::layerPixelStatus(int index) const {
  if (index < 0 || index >= layerCount()) return PixelStatus::NotReached;
  return records_[size_t(index)].pixelStatus;
}

void PsdDocument::clear() {
  pass_.reset();
  input_.reset();
  readCache_.reset();
  changedWhenClosed_ = false;
  records_.clear();
  // shrink_to_fit also returns the vector's memory, not just its records.
  records_.shrink_to_fit();
  mergedImageLayers_ = false;
  pixelBytesHeld_ = 0;
}

std::string PsdDocument::loadErrorText() const {
  switch (status_) {
    case LoadStatus::Ok: return std::string();
    case LoadStatus::CannotOpen: return std::strerror(openErrno_);
    case LoadStatus::NotPsd: return notPsdText();
    case LoadStatus::TooLarge: return streamTooLargeText(limits_.streamInputBytes);
    case LoadStatus::Unsupported: return unsupportedReason_;
  }
  // Reached only if status_ holds a value outside the enum.
  return std::string();
}
