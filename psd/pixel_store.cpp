/*
 * Keeps one reusable malloc'd buffer of packed pixels and replaces it only when more words are
 * asked for than it holds. It asks the kernel for 2 MiB pages on large blocks. After release() the
 * store is empty, so the next reserve allocates anew.
 */
#include <sys/mman.h>

#include <cstdlib>

#include "psd/pixel_types.h"

void adviseLargePages(void* memory, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uint64_t kLargePage = uint64_t{2} << 20;
  if (bytes < 2 * kLargePage) return;
  // Start rounds up and end rounds down to 2 MiB, so only whole pages inside the block are
  // advised. For example, 5 MiB starting 1 MiB past a boundary advises 4 MiB.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kLargePage - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

bool PixelStore::reserve(uint64_t words) {
  // Turning zero into one keeps data() non-null for an empty layer.
  if (words == 0) words = 1;  // a buffer of no pixels still counts as present
  if (words_ && words <= capacity_) return true;
  if (words > SIZE_MAX / sizeof(PackedPixel)) return false;
  const size_t bytes = size_t(words) * sizeof(PackedPixel);
  // The old block is freed before malloc, so its contents are lost. On failure the store is left
  // empty with capacity 0.
  words_.reset();
  capacity_ = 0;
  void* memory = std::malloc(bytes);
  if (!memory) return false;
  adviseLargePages(memory, bytes);
  words_.reset(static_cast<PackedPixel*>(memory));
  capacity_ = words;
  return true;
}

bool PixelStore::prepare(uint64_t words, PackedPixel start) {
  if (!reserve(words)) return false;
  PackedPixel* p = words_.get();
  // Only the `words` asked for are set, not the whole capacity.
  for (uint64_t i = 0; i < words; ++i) p[i] = start;
  return true;
}
