// Where each of a layer's channels lies and what it feeds: by the records'
// lengths and channel IDs where they add up to the channel data, else back
// to back and by position. Shared by the layers' channels, the merged
// image's and the masks'.
#pragma once

#include <cstdint>

#include "psd/channel_decoders.h"
#include "psd/document_kind.h"
#include "psd/span_reader.h"

// Layer information is padded after the channel data to a multiple of 4.
constexpr uint64_t kMaxLayerInfoPadding = 3;

// What a layer channel of this ID feeds: -1 alpha; 0, 1, 2 red, green, blue,
// or 0 the gray of a grayscale document.
int slotById(ColourModel model, int16_t id);

// The fallback mapping by position: a layer of exactly one channel more
// than its colours (4 for RGB and Lab, 5 for CMYK, 2 for gray) has alpha
// first (quirk::alphaFirstByPosition); otherwise the colours come in order
// and alpha not at all.
int slotByPosition(ColourModel model, uint16_t channelCount, uint16_t position);

// Where one channel lies and what it feeds.
struct ChannelPlace {
  uint64_t start;   // first byte: the compression code
  uint64_t limit;   // bytes at or past this are not the channel's
  int slot;
};

// How the channels of this document are stored.
struct ChannelFormat {
  SampleBits bits;
  int rowCountBytes;
};

// The code at the start of a channel. From the records, a channel of no
// bytes is raw (all samples 0) and one of a single byte has no whole code.
uint16_t readCode(SpanReader& in, const ChannelPlace& place, bool fromRecords,
                  uint64_t* dataStart);

// A channel's data from its code and where that code lies. PackBits row
// counts come right after the code in a layer.
ChannelData channelData(uint16_t code, uint64_t dataStart, uint64_t limit, int32_t width,
                        int32_t height, bool zipAllowed, const ChannelFormat& format);
