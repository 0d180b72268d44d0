// Where the reader's bytes come from. A regular file is read with pread and
// never mapped: when another program shrinks or rewrites it mid-run, a read
// comes back short instead of the process dying of a bus error, and the
// file's size and modification time tell afterwards that it changed.
// Anything else (a pipe, a FIFO, a device) cannot be read twice, so it is
// read whole into memory, up to a limit; so are a caller's bytes in memory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

class InputSource {
 public:
  enum class OpenResult : uint8_t {
    kOk,
    kFailed,    // errno says why
    kTooLarge,  // not a regular file, and longer than the limit
  };

  InputSource() = default;
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // A regular file stays open to be read where it lies; anything else is
  // read whole, refused once it passes `streamLimit` bytes (before memory
  // holds more than that).
  OpenResult open(const char* path, uint64_t streamLimit);
  // The caller's bytes, which must outlive the reading.
  void useMemory(const uint8_t* data, uint64_t size);

  // The size when opened: what the reader plans by.
  uint64_t size() const { return size_; }
  // The whole input when it is in memory, else null.
  const uint8_t* memory() const { return memory_; }

  // Copies the bytes at [at, at + n) into dst, n no more than size() - at;
  // where the file no longer holds them (it shrank) they read as zeros and
  // the read counts as short. Safe on any thread.
  void readAt(uint64_t at, void* dst, uint64_t n) const;

  // The file's size now (size() for memory): where data may still be read.
  uint64_t currentSize() const;
  // False once a read came back short, or the file's size or modification
  // time is no longer what it was when opened.
  bool unchangedSinceOpen() const;

 private:
  void releaseOwned();

  int fd_ = -1;                     // a regular file, read with pread
  uint64_t size_ = 0;
  const uint8_t* memory_ = nullptr;  // the caller's bytes, or owned_
  uint8_t* owned_ = nullptr;         // a non-regular input, read whole
  uint64_t ownedMapping_ = 0;
  int64_t openedSeconds_ = 0;        // modification time when opened
  int64_t openedNanoseconds_ = 0;
  mutable std::atomic<bool> readShort_{false};
};
