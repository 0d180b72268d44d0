/*
 * Works out the pixel budget of one document from ReadLimits and the file's size, and checks pixel
 * bytes against it. The budget saturates at UINT64_MAX when the sum overflows. admitPixels tests
 * one layer against the budget and leaves pixelBytesHeld_ unchanged. admitMorePixels is the only
 * one that adds to pixelBytesHeld_, and it does so only when the bytes fit.
 */
#include "psd/pixel_budget.h"

#include "psd/channel_pass.h"
#include "psd/checked_size.h"
#include "psd/layer_geometry.h"
#include "psd/psd_document.h"
#include "psd/refusals.h"

uint64_t pixelBudget(const ReadLimits& limits, uint64_t documentSize) {
  uint64_t budget = 0;
  if (!checked::mul(documentSize, limits.pixelBudgetPerInputByte, &budget) ||
      !checked::add(budget, limits.pixelBudgetBase, &budget)) {
    // Saturating means a budget too large for 64 bits places no limit at all, rather than refusing
    // every layer.
    return UINT64_MAX;
  }
  return budget;
}

std::string pixelBudgetText(const ReadLimits& limits) {
  const uint64_t perByte = limits.pixelBudgetPerInputByte;
  return sizeText(limits.pixelBudgetBase) + " + " + std::to_string(perByte) +
         (perByte == 1 ? " byte" : " bytes") + " per byte of the file";
}

bool fitsPixelBudget(uint64_t held, uint64_t bytes, uint64_t budget, uint64_t* total) {
  // A sum that overflows counts as not fitting, so held plus bytes can never wrap past the budget.
  return checked::add(held, bytes, total) && *total <= budget;
}

// Whether the layer's pixels may be had: a size that can be addressed and
// room left in the budget of the whole document, which counts every layer
// decoded so far.
PixelStatus PsdDocument::admitPixels(const LayerRecord& record, uint64_t* bytes) const {
  uint64_t pixels = 0;
  // The size is width × height × 4 bytes; a 1000 × 1000 layer needs 4,000,000. Anything above half
  // of SIZE_MAX is refused as a size.
  if (!checked::pixelCount(layerWidth(record), layerHeight(record), &pixels) ||
      !checked::mul(pixels, sizeof(PackedPixel), bytes) || *bytes > SIZE_MAX / 2) {
    return PixelStatus::InvalidSize;
  }
  uint64_t held = 0;
  // This reads pass_->documentSize, so it needs an open channel pass. The sum in held is thrown
  // away here.
  if (!fitsPixelBudget(pixelBytesHeld_, *bytes, pixelBudget(limits_, pass_->documentSize), &held))
    return PixelStatus::OverBudget;
  return PixelStatus::Decoded;
}

bool PsdDocument::admitMorePixels(uint64_t bytes) {
  // Once decodeAllLayers has reset pass_, the budget is unlimited. Bytes made beside the layers
  // are then still counted but never refused.
  const uint64_t budget = pass_ ? pixelBudget(limits_, pass_->documentSize) : UINT64_MAX;
  uint64_t held = 0;
  if (!fitsPixelBudget(pixelBytesHeld_, bytes, budget, &held)) return false;
  pixelBytesHeld_ = held;
  return true;
}
