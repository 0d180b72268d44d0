/*
 * Hands out buffer indices from two free lists: the first `largeStores` indices serve a layer of
 * any size, and the rest serve only layers of at most 256 KiB. take blocks on `freed_` until give
 * returns a store that the caller may use.
 */
#include "pipeline/buffer_pool.h"

BufferPool::BufferPool(size_t largeStores)
    : largeStores_(largeStores), stores_(largeStores + kSmallStores), maskRows_(stores_.size()) {
  for (size_t i = 0; i < stores_.size(); ++i)
    (i < largeStores_ ? freeLarge_ : freeSmall_).push_back(int(i));
}

int BufferPool::take(uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool small = bytes <= kSmallLayerBytes;
  if (freeLarge_.empty() && (!small || freeSmall_.empty())) {
    decoderWaiting_ = true;
    freed_.wait(lock, [this, small] {
      // A waiting small layer wakes when one large store or eight small stores are free, so one
      // free small store keeps it waiting.
      return !freeLarge_.empty() || (small && freeSmall_.size() >= kWakeAfter);
    });
    decoderWaiting_ = false;
  }
  // Small layers use small stores first, which leaves the large stores for layers that only those
  // can hold.
  std::vector<int>& from = small && !freeSmall_.empty() ? freeSmall_ : freeLarge_;
  const int store = from.back();
  from.pop_back();
  return store;
}

void BufferPool::give(int store) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool large = size_t(store) < largeStores_;
    (large ? freeLarge_ : freeSmall_).push_back(store);
    wake = decoderWaiting_ && (large || freeSmall_.size() >= kWakeAfter);
  }
  if (wake) freed_.notify_one();
}
