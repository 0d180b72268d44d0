#include "psd/span_reader.h"

#include <sys/mman.h>
#include <unistd.h>

void SpanReader::releaseRange(uint64_t from, uint64_t to, bool touching) const {
  if (!releasePages_ || to <= from) return;
  if (to > size_) to = size_;
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  const uint64_t start = touching ? from / page * page : (from + page - 1) / page * page;
  uint64_t end = touching ? (to + page - 1) / page * page : to / page * page;
  if (end > size_) end = size_ / page * page;
  if (end > start) ::madvise(const_cast<uint8_t*>(data_) + start, end - start, MADV_DONTNEED);
}
