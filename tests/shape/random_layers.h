// Random RGBA layers for the shape tests, each pixel opaque or not at the
// rate asked for.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

using Pixels = std::vector<uint8_t>;

Pixels randomLayer(std::mt19937& random, int64_t width, int64_t height, int opaquePercent);
