// A layer record's mask data: where its raster mask lies and how it is
// applied.
#pragma once

#include <cstdint>
#include <vector>

#include "psd/layer_record.h"
#include "psd/span_reader.h"

// Layer mask data: the rectangle (top, left, bottom, right), the default
// colour and the flags; at 36 bytes or more the real user mask's flags,
// default colour and rectangle; then, where flags bit 4 says so, the
// parameters: a byte saying which follow, then the user mask density (1
// byte), its feather (8-byte float), the vector mask's density (1) and
// feather (8). Writers put the parameters after the real fields
// (quirk::maskParametersAt).
void readMaskData(SpanReader extra, uint64_t length, const std::vector<ChannelInfo>& channels,
                  LayerMask* mask);
