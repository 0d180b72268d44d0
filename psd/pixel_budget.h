// The pixel budget: what the layers of one document may make quorvex hold,
// counted over every layer (and over what a caller makes beside them, such
// as a layer put into a larger image): ReadLimits' base plus so many bytes
// per byte of the file. Real documents stay far below it; a tiny file that
// declares thousands of huge layers cannot make a run write terabytes.
#pragma once

#include <cstdint>
#include <string>

#include "psd/read_options.h"

// The budget for a document of `documentSize` bytes; past the top of 64
// bits, the top.
uint64_t pixelBudget(const ReadLimits& limits, uint64_t documentSize);

// "256 MiB + 2048 bytes per byte of the file", as reasons state it.
std::string pixelBudgetText(const ReadLimits& limits);

// Whether `bytes` more fit beside the `held` already counted: *total is
// then their sum.
bool fitsPixelBudget(uint64_t held, uint64_t bytes, uint64_t budget, uint64_t* total);
