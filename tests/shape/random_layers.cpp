/*
 * Random RGBA layers: random colour bytes, and alpha from 1 to 255 in about opaquePercent of every
 * hundred pixels, else 0.
 */
#include "random_layers.h"

#include <cstddef>

Pixels randomLayer(std::mt19937& random, int64_t width, int64_t height, int opaquePercent) {
  Pixels rgba(size_t(width * height) * 4);
  for (size_t p = 0; p < rgba.size() / 4; ++p) {
    for (int c = 0; c < 3; ++c) rgba[p * 4 + size_t(c)] = uint8_t(random());
    rgba[p * 4 + 3] = int(random() % 100) < opaquePercent ? uint8_t(1 + random() % 255) : 0;
  }
  return rgba;
}
