// A read cursor over the document. It behaves like a binary stream at the
// end of the file: a read gives the bytes that are still there, and a value
// cut off by the end reads as the bytes that were there followed by zero
// bytes. The position may be moved past the end; nothing can be read there.
//
// The records are read a few bytes at a time, so reads from a file go
// through a small cache of its bytes, which every copy of a cursor shares:
// a cursor and its copies belong to one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "psd/input_source.h"

class ReadCache {
 public:
  // Bytes [at, at + n) of the source, n no more than its size() - at.
  void read(const InputSource& source, uint64_t at, uint8_t* dst, uint64_t n);

 private:
  static constexpr uint64_t kBytes = uint64_t{64} << 10;
  std::vector<uint8_t> bytes_;
  uint64_t start_ = 0;
  uint64_t held_ = 0;
};

class SpanReader {
 public:
  SpanReader(const InputSource& source, ReadCache& cache)
      : source_(&source), cache_(&cache), size_(source.size()) {}

  uint64_t size() const { return size_; }
  uint64_t tell() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }
  const InputSource& source() const { return *source_; }

  uint64_t remainingAt(uint64_t pos) const { return pos < size_ ? size_ - pos : 0; }

  // Copies up to n bytes; the rest of dst keeps what it held.
  uint64_t read(void* dst, uint64_t n) {
    uint64_t avail = remainingAt(pos_);
    if (n > avail) n = avail;
    copy(pos_, static_cast<uint8_t*>(dst), n);
    pos_ += n;
    return n;
  }

  // Consumes n bytes, or the rest of the file when fewer remain.
  void skip(uint64_t n) {
    uint64_t avail = remainingAt(pos_);
    pos_ += n < avail ? n : avail;
  }

  // The same bytes, ending at `end` (or where this reader ends, if sooner):
  // what lies past a section's declared end reads as the end of the file.
  SpanReader bounded(uint64_t end) const {
    SpanReader window = *this;
    if (end < window.size_) window.size_ = end;
    return window;
  }

  // A big-endian unsigned field of 1 to 8 bytes.
  uint64_t readUnsigned(int bytes) { return readBigEndian(bytes); }
  uint8_t readU8() { return uint8_t(readBigEndian(1)); }
  uint16_t readU16() { return uint16_t(readBigEndian(2)); }
  uint32_t readU32() { return uint32_t(readBigEndian(4)); }
  int16_t readS16() { return int16_t(readU16()); }
  int32_t readS32() { return int32_t(readU32()); }

 private:
  void copy(uint64_t at, uint8_t* dst, uint64_t n) const {
    if (n == 0) return;
    if (const uint8_t* memory = source_->memory()) {
      std::memcpy(dst, memory + at, n);
    } else {
      cache_->read(*source_, at, dst, n);
    }
  }

  uint64_t readBigEndian(int bytes) {
    uint8_t field[8] = {};
    const uint64_t avail = remainingAt(pos_);
    const uint64_t held = uint64_t(bytes) < avail ? uint64_t(bytes) : avail;
    copy(pos_, field, held);
    pos_ += held;
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | field[i];
    return value;
  }

  const InputSource* source_;
  ReadCache* cache_;
  uint64_t size_;
  uint64_t pos_ = 0;
};
