// What a layer's decoding is made of, between the files that plan it (the
// channel placement, the merged image) and those that run it (whole here,
// in bands in layer_bands.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "psd/channel_decoders.h"
#include "psd/input_source.h"
#include "psd/layer_decode.h"
#include "psd/layer_record.h"
#include "psd/pixel_assembly.h"

// Everything a layer's decoding needs, none of it the document's state.
struct LayerDecode::Plan {
  explicit Plan(const InputSource& in) : source(in) {}

  const InputSource& source;
  // Channel bytes that may be read in one go: none unless each channel ends
  // where its data does.
  uint64_t readAtOnce = 0;
  LayerCanvas canvas;  // its order set when run
  std::shared_ptr<const SegmentConverter> converter;  // the canvas's, kept alive
  std::vector<ChannelData> channels;
  std::vector<int> slots;  // what each channel feeds
  mutable std::atomic<uint64_t> clipped{0};  // added to by run and by each band
  // Bands: for each PackBits channel, where each of its rows starts and,
  // last, where its data ends; none for the others.
  std::vector<std::unique_ptr<uint64_t[], FreeDeleter>> rowStarts;
  bool bandsApart = false;  // prepareBands() found each band may be decoded on its own
};

// A layer's channels as streams, each beside the slot it feeds.
struct ChannelStreams {
  void open(const InputSource& source, const ChannelData& data, const InMemoryBytes& held, int slot) {
    streams.push_back(std::make_unique<ChannelStream>(source, data, held));
    feeds.push_back({streams.back().get(), slot});
  }
  std::vector<std::unique_ptr<ChannelStream>> streams;
  std::vector<ChannelFeed> feeds;
};

// The planned canvas with the order and alpha runs of one decoding.
LayerCanvas canvasFor(const LayerCanvas& planned, PixelOrder order, AlphaRuns* runs);

// The layer's memory, from the store, once its pixels are admitted; with no
// store nothing is held but the budget counts them all the same. False when
// there is nowhere to put the pixels: with no store, unless the caller's
// bands hold them.
bool storeFor(PixelStatus* status, PixelStore* store, bool inBands, uint64_t bytes,
              uint64_t* held);

// The canvas a layer's channels are put together on: the store's memory
// (none when decoded in bands), the layer's size and what its pixels
// start as.
LayerCanvas plannedCanvas(PixelStore* store, const LayerRecord& record, PackedPixel start,
                          SampleBits bits, const std::vector<PackedPixel>& palette,
                          const SegmentConverter* converter);
