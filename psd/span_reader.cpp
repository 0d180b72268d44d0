#include "psd/span_reader.h"

void ReadCache::read(const InputSource& source, uint64_t at, uint8_t* dst, uint64_t n) {
  if (at >= start_ && n <= held_ && at - start_ <= held_ - n) {
    std::memcpy(dst, bytes_.data() + (at - start_), size_t(n));
    return;
  }
  // Large reads, such as a palette or a long name, go straight through.
  if (n >= kBytes / 2) {
    source.readAt(at, dst, n);
    return;
  }
  if (bytes_.empty()) bytes_.resize(size_t(kBytes));
  const uint64_t left = source.size() - at;
  held_ = left < kBytes ? left : kBytes;
  start_ = at;
  source.readAt(at, bytes_.data(), held_);
  std::memcpy(dst, bytes_.data(), size_t(n));
}
