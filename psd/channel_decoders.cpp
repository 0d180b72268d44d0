#include "psd/channel_decoders.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psd/quirks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kZipBlock = size_t{1} << 16;

// The stream's checksum is not computed: it is checked only after the last
// byte has come out, and a stream that fails it ends there as one that
// passes does, with all its bytes kept. Skipping it saves a pass over every
// inflated byte.
bool startInflating(z_stream* stream) {
  if (inflateInit(stream) != Z_OK) return false;
#if ZLIB_VERNUM >= 0x1290
  inflateValidate(stream, 0);
#endif
  return true;
}

// Undoes the row prediction in place over whole samples, keeping its place
// in the row from one block to the next.
class Unpredictor {
 public:
  Unpredictor(SampleBits bits, uint64_t rowSamples)
      : sixteen_(bits == SampleBits::kSixteen), rowSamples_(rowSamples) {}

  uint64_t sampleBytes() const { return sixteen_ ? 2 : 1; }
  // Bytes left in the current row, 0 at a row's start.
  uint64_t restOfRow() const { return column_ == 0 ? 0 : (rowSamples_ - column_) * sampleBytes(); }

  // n is a whole number of samples.
  void apply(uint8_t* bytes, uint64_t n) {
    if (sixteen_) {
      for (uint64_t i = 0; i + 1 < n; i += 2) {
        const uint32_t difference = (uint32_t(bytes[i]) << 8) | bytes[i + 1];
        previous_ = column_ == 0 ? difference : (previous_ + difference) & 0xFFFFu;
        bytes[i] = uint8_t(previous_ >> 8);
        bytes[i + 1] = uint8_t(previous_);
        advance();
      }
      return;
    }
    for (uint64_t i = 0; i < n; ++i) {
      previous_ = column_ == 0 ? bytes[i] : (previous_ + bytes[i]) & 0xFFu;
      bytes[i] = uint8_t(previous_);
      advance();
    }
  }

  // n bytes of the row's last value, as differences of 0 give; n is whole
  // samples within the row.
  void repeatLast(uint8_t* bytes, uint64_t n) {
    for (uint64_t i = 0; i < n; i += sampleBytes()) {
      if (sixteen_) {
        bytes[i] = uint8_t(previous_ >> 8);
        bytes[i + 1] = uint8_t(previous_);
      } else {
        bytes[i] = uint8_t(previous_);
      }
      advance();
    }
  }

 private:
  void advance() {
    if (++column_ == rowSamples_) column_ = 0;
  }

  bool sixteen_;
  uint64_t rowSamples_;
  uint64_t column_ = 0;
  uint32_t previous_ = 0;
};

uint64_t samplesPerRow(const ChannelData& data) {
  return data.bits == SampleBits::kSixteen ? data.rowBytes / 2 : data.rowBytes;
}

// Prediction at 32 bits is not per sample: the row's bytes are stored as
// four planes (every sample's most significant byte, then the next, ...),
// and each byte is a difference from the byte before it across the whole
// row. Undone in place, then put back into samples, most significant first.
void unpredictFloatRow(uint8_t* row, uint8_t* samples, size_t rowBytes) {
  size_t i = 1;
#if defined(__SSE2__)
  // The running sum 16 bytes at a time: within the 16 by shifted adds, then
  // the last sum before them added to all. Only that add and the spreading
  // of the last byte wait for the 16 before.
  __m128i carry = _mm_setzero_si128();
  for (i = 0; i + 16 <= rowBytes; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
    // Byte 15 into every byte: doubled into word 7, then dword 3 spread.
    const __m128i high = _mm_shufflehi_epi16(_mm_unpackhi_epi8(v, v), 0xFF);
    carry = _mm_shuffle_epi32(high, 0xFF);
  }
  if (i == 0) i = 1;
#endif
  for (; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - 1]);
  const size_t width = rowBytes / 4;
  const uint8_t* p0 = row;
  const uint8_t* p1 = row + width;
  const uint8_t* p2 = row + 2 * width;
  const uint8_t* p3 = row + 3 * width;
  for (size_t x = 0; x < width; ++x) {
    samples[4 * x] = p0[x];
    samples[4 * x + 1] = p1[x];
    samples[4 * x + 2] = p2[x];
    samples[4 * x + 3] = p3[x];
  }
}

}  // namespace

// The inflater and the block it hands out. Prediction is undone on whole
// samples, so a 16-bit sample split by a block's end waits for the next.
struct ChannelStream::Zip {
  explicit Zip(const ChannelData& data)
      : unpredict(data.bits, samplesPerRow(data)),
        predicted(data.code == kZipPredicted),
        floatRows(predicted && data.bits == SampleBits::kThirtyTwo),
        row(floatRows ? size_t(data.rowBytes) : 0),
        total(data.rowBytes * uint64_t(data.rows)),
        block(floatRows ? size_t(data.rowBytes) : kZipBlock) {}
  ~Zip() {
    if (started) inflateEnd(&stream);
  }

  z_stream stream{};
  bool started = false;
  bool streamOver = false;
  Unpredictor unpredict;
  bool predicted;
  bool floatRows;          // 32-bit prediction: a whole row at a time
  std::vector<uint8_t> row;  // that row as inflated
  uint64_t total;          // bytes the channel gives
  uint64_t inflated = 0;   // bytes out of zlib
  uint64_t produced = 0;   // bytes put in blocks
  uint64_t inputPos = 0;
  std::vector<uint8_t> block;
  size_t blockPos = 0;
  size_t blockEnd = 0;
  bool hasCarry = false;  // the first byte of a split sample
  uint8_t carry = 0;
  uint64_t tailOfRow = 0;  // after the stream: bytes to finish its last row
};

namespace {

// Window memory a thread let go of, kept for its next channels: the bands
// of a large layer start thousands of channels, and fresh memory for each
// would be faulted in again every time.
class WindowCache {
 public:
  ~WindowCache() {
    for (int i = 0; i < count_; ++i) std::free(kept_[i].bytes);
  }
  // The smallest kept of `size` bytes or more, else new memory of `size`.
  uint8_t* take(uint64_t size, uint64_t* capacity) {
    int best = -1;
    for (int i = 0; i < count_; ++i)
      if (kept_[i].size >= size && (best < 0 || kept_[i].size < kept_[best].size)) best = i;
    if (best >= 0) {
      uint8_t* bytes = kept_[best].bytes;
      *capacity = kept_[best].size;
      kept_[best] = kept_[--count_];
      return bytes;
    }
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(size)));
    *capacity = bytes ? size : 0;
    return bytes;
  }
  // When full, the smallest goes: the windows of a large channel grow
  // through every size, and the ones to keep are those it ends with.
  void give(uint8_t* bytes, uint64_t size) {
    if (count_ < kKept) {
      kept_[count_++] = {bytes, size};
      return;
    }
    int smallest = 0;
    for (int i = 1; i < count_; ++i)
      if (kept_[i].size < kept_[smallest].size) smallest = i;
    if (kept_[smallest].size < size) {
      std::free(kept_[smallest].bytes);
      kept_[smallest] = {bytes, size};
      return;
    }
    std::free(bytes);
  }

 private:
  static constexpr int kKept = 32;
  struct Kept {
    uint8_t* bytes;
    uint64_t size;
  };
  Kept kept_[kKept];
  int count_ = 0;
};

thread_local WindowCache windowCache;

}  // namespace

InputWindow::InputWindow(const InputSource& source, const InMemoryBytes& held, uint64_t from,
                         uint64_t limit)
    : source_(source), limit_(limit < source.size() ? limit : source.size()), buffer_(inline_),
      start_(from) {
  if (held.data && held.start <= from && limit_ <= held.end) {
    held_ = held.data;
    heldStart_ = held.start;
  }
}

InputWindow::~InputWindow() {
  if (buffer_ != inline_) windowCache.give(buffer_, capacity_);
}

void InputWindow::refill(uint64_t at, uint64_t want) {
  const uint64_t left = limit_ - at;
  // What is read follows the window's own growth, whatever memory a
  // window taken from the cache has room for.
  step_ = step_ == 0 ? kFirstBytes : (2 * step_ < kMaxBytes ? 2 * step_ : kMaxBytes);
  uint64_t size = step_;
  if (size < want) size = want;
  if (size > left) size = left;
  if (size > capacity_) {
    uint64_t capacity = 0;
    uint8_t* grown = windowCache.take(size, &capacity);
    if (grown) {
      if (buffer_ != inline_) windowCache.give(buffer_, capacity_);
      buffer_ = grown;
      capacity_ = capacity;
    }
  }
  start_ = at;
  filled_ = size < capacity_ ? size : capacity_;
  source_.readAt(at, buffer_, filled_);
}

const uint8_t* InputWindow::view(uint64_t at, uint64_t want, uint64_t* avail) {
  if (held_) {
    *avail = limit_ - at;
    return held_ + (at - heldStart_);
  }
  const uint64_t left = limit_ - at;
  if (want > left) want = left;
  if (at < start_ || at - start_ >= filled_ || filled_ - (at - start_) < want) refill(at, want);
  *avail = filled_ - (at - start_);
  return buffer_ + (at - start_);
}

void InputWindow::copy(uint64_t at, uint8_t* out, size_t n) {
  const uint64_t avail = at < limit_ ? limit_ - at : 0;
  size_t real = n < avail ? n : size_t(avail);
  std::memset(out + real, 0, n - real);
  while (real > 0) {
    uint64_t held = 0;
    const uint8_t* from = view(at, real, &held);
    const size_t k = held < real ? size_t(held) : real;
    std::memcpy(out, from, k);
    out += k;
    at += k;
    real -= k;
  }
}

ChannelStream::ChannelStream(const InputSource& source, const ChannelData& data,
                             const InMemoryBytes& held)
    : data_(data),
      input_(source, held, data.dataAt, data.limit),
      counts_(source, held, data.countsAt, data.limit < data.dataAt ? data.limit : data.dataAt),
      pos_(data.dataAt) {
  if (data_.limit > source.size()) data_.limit = source.size();
  switch (data_.code) {
    case kRaw: rawLeft_ = data_.rowBytes * uint64_t(data_.rows > 0 ? data_.rows : 0); break;
    case kPackBits: break;
    case kZip:
    case kZipPredicted:
      if (data_.zipAllowed && data_.rows > 0 && data_.rowBytes > 0) {
        zip_ = std::make_unique<Zip>(data_);
        zip_->inputPos = data_.dataAt < data_.limit ? data_.dataAt : data_.limit;
      } else {
        finished_ = true;
      }
      break;
    default: finished_ = true; break;
  }
  if (data_.code == kRaw && rawLeft_ == 0) finished_ = true;
}

ChannelStream::~ChannelStream() = default;

size_t ChannelStream::pull(uint8_t* out, size_t n) {
  if (finished_ || n == 0) return 0;
  size_t got = 0;
  switch (data_.code) {
    case kRaw: got = pullRaw(out, n); break;
    case kPackBits: got = packBits(out, n); break;
    default: got = pullZip(out, n); break;
  }
  given_ += got;
  return got;
}

bool ChannelStream::endsAt(uint64_t end) {
  if (data_.code != kPackBits) return true;
  if (runLeft_ > 0) return false;
  const size_t more = finished_ ? 0 : packBits(nullptr, SIZE_MAX);
  return more == 0 && pos_ == end;
}

uint64_t ChannelStream::end() {
  switch (data_.code) {
    case kRaw: return data_.dataAt + data_.rowBytes * uint64_t(data_.rows > 0 ? data_.rows : 0);
    case kPackBits:
      while (!finished_) packBits(nullptr, SIZE_MAX);
      return pos_;
    default: return data_.dataAt;
  }
}

size_t ChannelStream::pullRaw(uint8_t* out, size_t n) {
  const size_t k = rawLeft_ < n ? size_t(rawLeft_) : n;
  input_.copy(pos_, out, k);
  pos_ += k;
  rawLeft_ -= k;
  if (rawLeft_ == 0) finished_ = true;
  return k;
}

// With no `out`, only walks the packets: how end() finds where they stop.
size_t ChannelStream::packBits(uint8_t* out, size_t n) {
  const uint64_t limit = data_.limit;
  size_t given = 0;
  while (given < n) {
    if (runLeft_ > 0) {
      const size_t k = runLeft_ < n - given ? size_t(runLeft_) : n - given;
      if (runIsRepeat_) {
        if (out) std::memset(out + given, runValue_, k);
      } else {
        if (out) input_.copy(pos_, out + given, k);
        pos_ += k;
      }
      runLeft_ -= k;
      given += k;
      continue;
    }
    if (rowConsumed_ >= rowCount_) {
      const uint64_t countAt =
          data_.countsAt + uint64_t(data_.countBytes) * uint64_t(nextRow_);
      // Every later count is cut off too, so every later row is empty.
      if (nextRow_ >= data_.rows || countAt >= limit) {
        finished_ = true;
        break;
      }
      uint64_t held = 0;
      const uint8_t* count = counts_.view(countAt, uint64_t(data_.countBytes), &held);
      if (held < uint64_t(data_.countBytes)) {
        rowCount_ = 0;
      } else if (data_.countBytes == 2) {
        rowCount_ = uint64_t(count[0]) << 8 | count[1];
      } else {
        rowCount_ = uint64_t(count[0]) << 24 | uint64_t(count[1]) << 16 | uint64_t(count[2]) << 8 | count[3];
      }
      rowConsumed_ = 0;
      ++nextRow_;
      continue;
    }
    // Whole packets far from every end need no checks inside them, and get
    // copies of a fixed size whose excess the next packets overwrite.
    if (out && pos_ < limit && n - given >= 128) {
      uint64_t held = 0;
      const uint8_t* bytes = input_.view(pos_, 130, &held);
      const uint64_t base = pos_;
      while (rowConsumed_ < rowCount_ && n - given >= 128 && pos_ - base + 130 <= held) {
        const uint8_t* packet = bytes + (pos_ - base);
        const uint8_t header = packet[0];
        uint8_t* to = out + given;
        if (header > quirk::kPackBitsNoOp) {
          std::memset(to, packet[1], 128);
          pos_ += 2;
          rowConsumed_ += 2;
          given += 257 - size_t(header);
        } else if (header < quirk::kPackBitsNoOp) {
          const size_t length = size_t(header) + 1;
          const uint8_t* from = packet + 1;
          for (size_t i = 0; i < length; i += 16) std::memcpy(to + i, from + i, 16);
          pos_ += 1 + length;
          rowConsumed_ += 1 + length;
          given += length;
        } else {
          ++pos_;
          ++rowConsumed_;
        }
      }
      if (rowConsumed_ >= rowCount_ || given >= n) continue;
    }
    if (pos_ >= limit) {
      // Past the end every header reads 0: a literal of one 0 byte, two
      // bytes a sample. Taken as one run rather than packet by packet.
      runLeft_ = (rowCount_ - rowConsumed_ + 1) / 2;
      runIsRepeat_ = true;
      runValue_ = 0;
      pos_ += 2 * runLeft_;
      rowConsumed_ = rowCount_;
      continue;
    }
    const uint8_t header = input_.byteAt(pos_++);
    ++rowConsumed_;
    if (header > quirk::kPackBitsNoOp) {
      runLeft_ = 257 - uint64_t(header);
      runIsRepeat_ = true;
      runValue_ = pos_ < limit ? input_.byteAt(pos_) : 0;
      ++pos_;
      ++rowConsumed_;
    } else if (header < quirk::kPackBitsNoOp) {
      runLeft_ = uint64_t(header) + 1;
      runIsRepeat_ = false;
      rowConsumed_ += runLeft_;
    }
    // quirk::kPackBitsNoOp: one byte consumed, nothing given.
  }
  return given;
}

size_t ChannelStream::pullZip(uint8_t* out, size_t n) {
  Zip& z = *zip_;
  size_t given = 0;
  while (given < n) {
    if (z.blockPos < z.blockEnd) {
      const size_t k = z.blockEnd - z.blockPos < n - given ? z.blockEnd - z.blockPos : n - given;
      std::memcpy(out + given, z.block.data() + z.blockPos, k);
      z.blockPos += k;
      given += k;
      continue;
    }
    if (z.produced >= z.total) {
      finished_ = true;
      break;
    }
    z.blockPos = 0;
    z.blockEnd = 0;
    if (z.floatRows) {
      // What the stream does not give is a difference of 0: the row goes
      // on with its last byte, and the rows after it are 0.
      const size_t rowBytes = z.row.size();
      const size_t got = z.streamOver ? 0 : inflateInto(z.row.data(), rowBytes);
      std::memset(z.row.data() + got, 0, rowBytes - got);
      z.produced += rowBytes;
      // A whole row asked for goes straight to the caller.
      if (n - given >= rowBytes) {
        unpredictFloatRow(z.row.data(), out + given, rowBytes);
        given += rowBytes;
        continue;
      }
      unpredictFloatRow(z.row.data(), z.block.data(), rowBytes);
      z.blockEnd = rowBytes;
      continue;
    }
    if (!z.streamOver && inflateBlock()) continue;
    // After the stream: a 16-bit difference cut in half has a low byte of
    // 0, the row goes on with its last value, and the rows after it are 0.
    uint8_t* block = z.block.data();
    const uint64_t room = z.total - z.produced;
    if (z.hasCarry) {
      block[0] = z.carry;
      block[1] = 0;
      z.unpredict.apply(block, 2);
      z.blockEnd = 2;
      z.hasCarry = false;
      z.tailOfRow = z.predicted ? z.unpredict.restOfRow() : 0;
    } else if (z.tailOfRow > 0) {
      uint64_t k = z.tailOfRow < z.block.size() ? z.tailOfRow : z.block.size();
      if (k > room) k = room;
      z.unpredict.repeatLast(block, k);
      z.blockEnd = size_t(k);
      z.tailOfRow -= k;
    } else {
      const uint64_t k = room < z.block.size() ? room : z.block.size();
      std::memset(block, 0, size_t(k));
      z.blockEnd = size_t(k);
    }
    z.produced += z.blockEnd;
  }
  return given;
}

// Inflates the next block; false once the stream is over (damaged, ended
// or out of input) and nothing more came out of it.
bool ChannelStream::inflateBlock() {
  Zip& z = *zip_;
  if (!z.started) {
    if (!startInflating(&z.stream)) {
      z.streamOver = true;
      return false;
    }
    z.started = true;
  }
  uint8_t* block = z.block.data();
  size_t held = 0;
  if (z.hasCarry) {
    block[0] = z.carry;
    held = 1;
    z.hasCarry = false;
  }
  uint64_t want = z.block.size() - held;
  if (want > z.total - z.inflated) want = z.total - z.inflated;
  held += inflateInto(block + held, size_t(want));
  const uint64_t sampleBytes = z.predicted ? z.unpredict.sampleBytes() : 1;
  const size_t whole = held - held % size_t(sampleBytes);
  if (whole < held) {
    z.hasCarry = true;
    z.carry = block[whole];
  }
  if (z.predicted) z.unpredict.apply(block, whole);
  z.blockEnd = whole;
  z.produced += whole;
  if (z.streamOver) z.tailOfRow = z.hasCarry ? 0 : (z.predicted ? z.unpredict.restOfRow() : 0);
  return whole > 0 || !z.streamOver;
}

// Up to `want` inflated bytes into `out`, fewer once the stream is over.
size_t ChannelStream::inflateInto(uint8_t* out, size_t want) {
  Zip& z = *zip_;
  if (!z.started) {
    if (!startInflating(&z.stream)) {
      z.streamOver = true;
      return 0;
    }
    z.started = true;
  }
  z.stream.next_out = out;
  z.stream.avail_out = uInt(want);
  const uint64_t limit = data_.limit;
  while (z.stream.avail_out > 0) {
    if (z.stream.avail_in == 0) {
      uint64_t held = 0;
      const uint8_t* bytes = z.inputPos < limit ? input_.view(z.inputPos, 1, &held) : nullptr;
      const uint64_t feed = held < UINT_MAX ? held : UINT_MAX;
      // zlib does not write through next_in. The window is refilled only
      // once zlib has taken all it was given.
      z.stream.next_in = const_cast<Bytef*>(bytes);
      z.stream.avail_in = uInt(feed);
      z.inputPos += feed;
    }
    if (inflate(&z.stream, Z_NO_FLUSH) != Z_OK) {  // end of stream, damage, or no input left
      z.streamOver = true;
      break;
    }
  }
  const size_t got = want - z.stream.avail_out;
  z.inflated += got;
  return got;
}
