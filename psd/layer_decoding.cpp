// A layer's decoding, whole: the plan made in file order (the next layer's
// channels placed, its pixels admitted, its memory taken) and run later on
// any thread, its channels read side by side into its pixels.
#include "psd/layer_decoding.h"

#include <algorithm>
#include <cstdlib>

#include "psd/channel_pass.h"
#include "psd/layer_geometry.h"
#include "psd/psd_document.h"

LayerDecode::LayerDecode() = default;
LayerDecode::~LayerDecode() = default;
LayerDecode::LayerDecode(LayerDecode&&) noexcept = default;
LayerDecode& LayerDecode::operator=(LayerDecode&&) noexcept = default;

namespace {

struct FreeBuffer {
  ~FreeBuffer() { std::free(bytes); }
  uint8_t* bytes = nullptr;
  uint64_t capacity = 0;
};

// Where the channels lie in memory: the input itself when it is held
// there, else a small layer's bytes, read in one go into memory each thread
// keeps (thousands of small layers would otherwise cost a few reads per
// channel each); nothing for a large layer, whose channels then read
// through windows of their own.
InMemoryBytes channelsInMemory(const InputSource& source,
                               const std::vector<ChannelData>& channels, uint64_t readAtOnce) {
  if (source.memory()) return wholeInputInMemory(source);
  if (readAtOnce == 0 || channels.empty()) return InMemoryBytes();
  uint64_t first = UINT64_MAX;
  uint64_t end = 0;
  for (const ChannelData& channel : channels) {
    first = std::min(first, std::min(channel.countsAt, channel.dataAt));
    end = std::max(end, std::min(channel.limit, source.size()));
  }
  if (end <= first || end - first > readAtOnce || end - first > SIZE_MAX) return InMemoryBytes();
  thread_local FreeBuffer buffer;
  if (buffer.capacity < end - first) {
    const uint64_t size = std::max(end - first, std::min(readAtOnce, 2 * buffer.capacity));
    void* grown = std::realloc(buffer.bytes, size_t(size));
    if (!grown) return InMemoryBytes();
    buffer.bytes = static_cast<uint8_t*>(grown);
    buffer.capacity = size;
  }
  source.readAt(first, buffer.bytes, end - first);
  return InMemoryBytes{buffer.bytes, first, end};
}

}  // namespace

LayerCanvas canvasFor(const LayerCanvas& planned, PixelOrder order, AlphaRuns* runs) {
  LayerCanvas canvas = planned;
  canvas.order = order;
  canvas.alphaRuns = runs;
  return canvas;
}

bool storeFor(PixelStatus* status, PixelStore* store, bool inBands, uint64_t bytes,
              uint64_t* held) {
  if (*status != PixelStatus::Decoded) return false;
  if (store && !store->reserve(bytes / sizeof(PackedPixel))) {
    *status = PixelStatus::OutOfMemory;
    return false;
  }
  *held += bytes;
  return store || inBands;
}

LayerCanvas plannedCanvas(PixelStore* store, const LayerRecord& record, PackedPixel start,
                          SampleBits bits, const std::vector<PackedPixel>& palette,
                          const SegmentConverter* converter) {
  LayerCanvas canvas;
  canvas.pixels = store ? store->data() : nullptr;
  canvas.width = layerWidth(record);
  canvas.height = layerHeight(record);
  canvas.start = start;
  canvas.bits = bits;
  if (palette.size() == 256) canvas.palette = reinterpret_cast<const Palette*>(palette.data());
  canvas.converter = converter;
  return canvas;
}

uint64_t LayerDecode::run(PixelOrder order, AlphaRuns* runs) const {
  if (!plan_) return 0;
  {
    const InMemoryBytes held = channelsInMemory(plan_->source, plan_->channels, plan_->readAtOnce);
    ChannelStreams channels;
    for (size_t i = 0; i < plan_->channels.size(); ++i)
      channels.open(plan_->source, plan_->channels[i], held, plan_->slots[i]);
    plan_->clipped = assembleLayer(canvasFor(plan_->canvas, order, runs), channels.feeds.data(),
                                   channels.feeds.size());
  }
  return finishReads();
}

uint64_t LayerDecode::finishReads() const {
  if (!plan_) return 0;
  // Once every read is done: a check of the file after this that finds it as
  // opened clears the layer.
  return plan_->source.finishReads();
}

uint64_t LayerDecode::clippedSamples() const { return plan_ ? plan_->clipped.load() : 0; }

int32_t LayerDecode::width() const { return plan_ ? plan_->canvas.width : 0; }
int32_t LayerDecode::height() const { return plan_ ? plan_->canvas.height : 0; }

int PsdDocument::decodeNextLayer(PixelStore* store, PixelStatus* layerStatus, PixelOrder order) {
  LayerDecode decode;
  const int index = planNextLayer(store, layerStatus, &decode);
  if (index < 0) return index;
  records_[size_t(index)].readOrder = decode.run(order);
  records_[size_t(index)].clippedSamples = decode.clippedSamples();
  return index;
}

int PsdDocument::planNextLayer(PixelStore* store, PixelStatus* layerStatus, LayerDecode* decode) {
  return planLayer(store, false, layerStatus, decode);
}

int PsdDocument::planNextLayerInBands(PixelStatus* layerStatus, LayerDecode* decode) {
  return planLayer(nullptr, true, layerStatus, decode);
}

int PsdDocument::planLayer(PixelStore* store, bool inBands, PixelStatus* layerStatus,
                           LayerDecode* decode) {
  decode->plan_.reset();
  if (!pass_ || pass_->nextLayer >= records_.size()) return -1;
  const size_t index = pass_->nextLayer++;
  LayerRecord& record = records_[index];
  if (mergedImageLayers_) {
    planMergedImageLayer(record, index, store, inBands, decode);
  } else {
    planLayerChannels(record, store, inBands, decode);
  }
  *layerStatus = record.pixelStatus;
  return int(index);
}
