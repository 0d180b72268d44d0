// A read cursor over the whole document held in memory (a file mapping or a
// caller's buffer). It behaves like a binary stream at the end of the file:
// a read gives the bytes that are still there, and a value cut off by the end
// reads as the bytes that were there followed by zero bytes. The position may
// be moved past the end; nothing can be read there.
#pragma once

#include <cstdint>
#include <cstring>

class SpanReader {
 public:
  // releasePages: the bytes are a private file mapping whose pages may be
  // dropped once read (they are faulted in again if touched).
  SpanReader(const uint8_t* data, uint64_t size, bool releasePages)
      : data_(data), size_(size), releasePages_(releasePages) {}

  uint64_t size() const { return size_; }
  uint64_t tell() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }
  const uint8_t* data() const { return data_; }

  uint64_t remainingAt(uint64_t pos) const { return pos < size_ ? size_ - pos : 0; }

  // Copies up to n bytes; the rest of dst keeps what it held.
  uint64_t read(void* dst, uint64_t n) {
    uint64_t avail = remainingAt(pos_);
    if (n > avail) n = avail;
    if (n) std::memcpy(dst, data_ + pos_, n);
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

  // Lets the kernel drop the mapped pages wholly inside [from, to), which
  // are read no more, so a big document does not stay resident beside its
  // layer buffers; with `touching`, also the pages [from, to) shares with
  // its neighbours, which a neighbour still being read then faults in again.
  void releaseRange(uint64_t from, uint64_t to, bool touching = false) const;

 private:
  uint64_t readBigEndian(int bytes) {
    uint64_t value = 0;
    uint64_t avail = remainingAt(pos_);
    for (int i = 0; i < bytes; ++i) {
      uint64_t byte = uint64_t(i) < avail ? data_[pos_ + i] : 0;
      value = (value << 8) | byte;
    }
    pos_ += uint64_t(bytes) < avail ? uint64_t(bytes) : avail;
    return value;
  }

  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
  bool releasePages_;
};
