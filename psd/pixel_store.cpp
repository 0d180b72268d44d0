#include <sys/mman.h>

#include <cstdlib>

#include "psd/psd_document.h"

namespace {

constexpr uint64_t kHugePage = uint64_t{2} << 20;

// Faulting in fresh memory 4 KiB at a time costs more than decoding into
// it; 2 MiB pages cut that several times over where the kernel allows them.
void adviseHugePages(void* memory, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < 2 * kHugePage) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kHugePage - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

}  // namespace

bool PixelStore::reserve(uint64_t words) {
  if (words == 0) words = 1;  // a buffer of no pixels still counts as present
  if (words_ && words <= capacity_) return true;
  if (words > SIZE_MAX / sizeof(PackedPixel)) return false;
  const size_t bytes = size_t(words) * sizeof(PackedPixel);
  words_.reset();
  capacity_ = 0;
  void* memory = std::malloc(bytes);
  if (!memory) return false;
  adviseHugePages(memory, bytes);
  words_.reset(static_cast<PackedPixel*>(memory));
  capacity_ = words;
  return true;
}

bool PixelStore::prepare(uint64_t words, PackedPixel start) {
  if (!reserve(words)) return false;
  PackedPixel* p = words_.get();
  for (uint64_t i = 0; i < words; ++i) p[i] = start;
  return true;
}
