// A layer's size from its bounds. The subtraction wraps as 32-bit hardware
// does, so bounds at the extremes give a defined (often negative) size
// instead of overflowing.
#pragma once

#include <cstdint>

#include "psd/layer_record.h"

inline int32_t layerWidth(const LayerRecord& r) {
  return int32_t(uint32_t(r.right) - uint32_t(r.left));
}

inline int32_t layerHeight(const LayerRecord& r) {
  return int32_t(uint32_t(r.bottom) - uint32_t(r.top));
}
