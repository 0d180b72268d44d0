#include "shape/alpha_bleed.h"

#include <cstddef>
#include <new>
#include <vector>

namespace {

// One bit a pixel: a few MiB for the largest layers, little to fault in.
class PixelBits {
 public:
  explicit PixelBits(uint64_t count) : words_((count + 63) / 64, 0) {}
  bool get(uint32_t p) const { return (words_[p >> 6] >> (p & 63)) & 1; }
  void set(uint32_t p) { words_[p >> 6] |= uint64_t{1} << (p & 63); }

 private:
  std::vector<uint64_t> words_;
};

// Calls visit(q) for each of the up to 8 neighbours q of pixel p.
template <typename Visit>
void forNeighbours(uint32_t p, int64_t width, int64_t height, Visit visit) {
  const int64_t x = int64_t(p % uint64_t(width));
  const int64_t y = int64_t(p / uint64_t(width));
  for (int64_t dy = -1; dy <= 1; ++dy) {
    const int64_t ny = y + dy;
    if (ny < 0 || ny >= height) continue;
    for (int64_t dx = -1; dx <= 1; ++dx) {
      const int64_t nx = x + dx;
      if ((dx == 0 && dy == 0) || nx < 0 || nx >= width) continue;
      visit(uint32_t(ny * width + nx));
    }
  }
}

// One round: each queued pixel takes the mean colour of its neighbours
// filled before the round, then all of them count as filled.
void fillRound(uint8_t* rgba, PixelBits& filled, const std::vector<uint32_t>& frontier,
               int64_t width, int64_t height) {
  for (const uint32_t p : frontier) {
    uint32_t sum[3] = {0, 0, 0};
    uint32_t count = 0;
    forNeighbours(p, width, height, [&](uint32_t q) {
      if (!filled.get(q)) return;
      for (int c = 0; c < 3; ++c) sum[c] += rgba[size_t(q) * 4 + size_t(c)];
      ++count;
    });
    for (int c = 0; c < 3; ++c) rgba[size_t(p) * 4 + size_t(c)] = uint8_t((sum[c] + count / 2) / count);
  }
  for (const uint32_t p : frontier) filled.set(p);
}

bool bleed(uint8_t* rgba, int64_t width, int64_t height, uint32_t rounds) {
  const uint64_t count = uint64_t(width) * uint64_t(height);
  // Nothing to do, and nothing allocated, unless some pixels are
  // transparent and some are not.
  uint64_t transparent = 0;
  for (uint64_t p = 0; p < count; ++p) transparent += rgba[p * 4 + 3] == 0;
  if (transparent == 0 || transparent == count) return true;
  PixelBits filled(count), queued(count);
  for (uint64_t p = 0; p < count; ++p)
    if (rgba[p * 4 + 3] != 0) filled.set(uint32_t(p));
  std::vector<uint32_t> frontier, next;
  for (uint64_t p = 0; p < count; ++p) {
    if (filled.get(uint32_t(p))) continue;
    bool reached = false;
    forNeighbours(uint32_t(p), width, height, [&](uint32_t q) { reached = reached || filled.get(q); });
    if (reached) frontier.push_back(uint32_t(p));
  }
  for (const uint32_t p : frontier) queued.set(p);
  for (uint32_t round = 0; round < rounds && !frontier.empty(); ++round) {
    fillRound(rgba, filled, frontier, width, height);
    next.clear();
    for (const uint32_t p : frontier) {
      forNeighbours(p, width, height, [&](uint32_t q) {
        if (queued.get(q) || filled.get(q)) return;
        queued.set(q);
        next.push_back(q);
      });
    }
    frontier.swap(next);
  }
  return true;
}

}  // namespace

bool bleedColours(uint8_t* rgba, int64_t width, int64_t height, uint32_t rounds) {
  if (rounds == 0 || width <= 0 || height <= 0) return true;
  // Pixel indices are 32-bit: every image a TGA file holds has fewer.
  if (uint64_t(width) * uint64_t(height) > UINT32_MAX) return false;
  try {
    return bleed(rgba, width, height, rounds);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
