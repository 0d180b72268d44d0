// One channel's stored bytes, decoded in order a piece at a time, so that a
// layer's channels can be read side by side and combined into pixels in one
// pass. Each channel reads the document bytes in [from, limit) and treats
// every byte at or past `limit` as 0, so a cut-off channel decodes to zeros
// instead of reading out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "psd/document_kind.h"
#include "psd/input_source.h"

enum CompressionCode : uint16_t {
  kRaw = 0,
  kPackBits = 1,
  kZip = 2,
  kZipPredicted = 3,
  kUnknownCode = 0xFFFF,  // also what a code cut off after one byte counts as
};

// Where one channel's data lies and how it is stored.
struct ChannelData {
  uint16_t code = kUnknownCode;
  uint64_t countsAt = 0;  // PackBits: the row byte counts
  uint64_t dataAt = 0;    // the first byte after the code (and counts)
  uint64_t limit = 0;     // bytes at or past this are not the channel's
  int32_t rows = 0;
  uint64_t rowBytes = 0;  // stored bytes of one row
  int countBytes = 2;     // PackBits: bytes of one row count
  SampleBits bits = SampleBits::kEight;  // ZIP prediction works on whole samples
  bool zipAllowed = true;  // false: ZIP data is not decoded
};

// Bytes of the file at [start, end) already in memory: the whole input when
// it is held there, or a small layer's channels read at once.
struct InMemoryBytes {
  const uint8_t* data = nullptr;
  uint64_t start = 0;
  uint64_t end = 0;
};

inline InMemoryBytes wholeInputInMemory(const InputSource& source) {
  if (!source.memory()) return InMemoryBytes();
  return InMemoryBytes{source.memory(), 0, source.size()};
}

// The input as one channel reads it: straight from memory where it is held
// there, else through a buffer refilled with pread, so that a channel costs a
// few syscalls per window rather than one per read.
class InputWindow {
 public:
  // Bytes at or past `limit` are not the channel's.
  InputWindow(const InputSource& source, const InMemoryBytes& held, uint64_t from, uint64_t limit);
  ~InputWindow();
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // The bytes from `at` on, `at` below the limit: *avail of them, at least
  // `want` unless the limit comes sooner.
  const uint8_t* view(uint64_t at, uint64_t want, uint64_t* avail);
  uint8_t byteAt(uint64_t at) {
    uint64_t avail = 0;
    return *view(at, 1, &avail);
  }
  // n bytes from `at`, zeros past the limit.
  void copy(uint64_t at, uint8_t* out, size_t n);

 private:
  // A window starts small, for the many small channels, and doubles up to
  // kMaxBytes as a channel goes on. Without memory for it, the inline bytes
  // still read the channel, only slowly.
  static constexpr uint64_t kFirstBytes = uint64_t{16} << 10;
  static constexpr uint64_t kMaxBytes = uint64_t{256} << 10;
  void refill(uint64_t at, uint64_t want);

  const InputSource& source_;
  const uint8_t* held_ = nullptr;  // where the channel lies in memory, if it does
  uint64_t heldStart_ = 0;
  uint64_t limit_;
  uint8_t* buffer_;
  uint64_t capacity_ = sizeof inline_;
  uint64_t step_ = 0;  // the last read's size before `want` and the limit: doubling
  uint64_t start_ = 0;
  uint64_t filled_ = 0;
  uint8_t inline_[512];
};

class ChannelStream {
 public:
  ChannelStream(const InputSource& source, const ChannelData& data, const InMemoryBytes& held);
  ~ChannelStream();
  ChannelStream(const ChannelStream&) = delete;
  ChannelStream& operator=(const ChannelStream&) = delete;

  // The next stored bytes, at most n, into `out`. Fewer only once the
  // channel has given all it holds; it gives none after that.
  //   raw       rows x rowBytes bytes, zeros past the limit
  //   PackBits  each row's packets; a packet that runs past its row's count
  //             is read whole and ends the row; header 0x80 is a no-op; past
  //             the limit every header reads 0 (a literal of one 0 byte); a
  //             row count cut off by the limit ends the channel
  //   ZIP       rows x rowBytes bytes; what a damaged or short stream does
  //             not give is 0, or with prediction a difference of 0, so the
  //             row goes on with its last value
  //   other     nothing
  size_t pull(uint8_t* out, size_t n);

  // Where the channel's data ends, read back to back: after rows x rowBytes
  // for raw, after the last packet for PackBits, right after the code for
  // anything else (ZIP is then not decoded). Passes over what is left.
  uint64_t end();

  // Bytes pull() has given.
  uint64_t given() const { return given_; }
  // PackBits: passes over what is left of the rows and says whether they
  // give nothing more and end exactly at `end`. After a band's rows are
  // pulled whole, that is how the band is known to hold what decoding the
  // channel from its start would: every row took exactly its row count.
  bool endsAt(uint64_t end);

 private:
  size_t pullRaw(uint8_t* out, size_t n);
  size_t packBits(uint8_t* out, size_t n);
  size_t pullZip(uint8_t* out, size_t n);
  bool inflateBlock();
  size_t inflateInto(uint8_t* out, size_t want);

  ChannelData data_;
  InputWindow input_;   // the packets, samples or ZIP stream
  InputWindow counts_;  // PackBits: the row counts
  bool finished_ = false;
  uint64_t given_ = 0;

  // raw and PackBits: the next byte of data
  uint64_t pos_;
  uint64_t rawLeft_ = 0;

  // PackBits: the current row and the packet being emitted
  int32_t nextRow_ = 0;
  uint64_t rowCount_ = 0;
  uint64_t rowConsumed_ = 0;
  uint64_t runLeft_ = 0;
  bool runIsRepeat_ = false;
  uint8_t runValue_ = 0;

  // ZIP: the inflated block being handed out
  struct Zip;
  std::unique_ptr<Zip> zip_;
};
