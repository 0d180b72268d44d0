// The buffers layers are decoded into, each used again for a later layer
// once its file is written (pipeline.h names every reused buffer and its
// bound): one per writer and one more, for layers of any size, and a few
// that only small layers use, so that a run of small layers keeps every
// writer busy without a thread woken for each layer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "psd/layer_decode.h"
#include "psd/pixel_types.h"

class BufferPool {
 public:
  static constexpr uint64_t kSmallLayerBytes = uint64_t{256} << 10;
  static constexpr size_t kSmallStores = 32;

  explicit BufferPool(size_t largeStores);

  // A free buffer for a layer of `bytes`; waits while every one it may use
  // is in flight.
  int take(uint64_t bytes);
  void give(int store);
  // A store holds no memory until a layer is decoded into it.
  PixelStore& store(int index) { return stores_[size_t(index)]; }
  // The rows of a layer's own mask, beside its store.
  MaskRows& maskRows(int index) { return maskRows_[size_t(index)]; }

 private:
  // A waiting decoder is woken once several small buffers are free, not
  // for each.
  static constexpr size_t kWakeAfter = 8;

  std::mutex mutex_;
  std::condition_variable freed_;
  size_t largeStores_;
  std::vector<PixelStore> stores_;  // never resized: other threads hold them
  std::vector<MaskRows> maskRows_;
  std::vector<int> freeLarge_;
  std::vector<int> freeSmall_;
  bool decoderWaiting_ = false;
};
