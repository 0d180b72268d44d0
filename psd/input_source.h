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

  // How often, at most, the file is checked while it is read (below).
  void setCheckInterval(uint64_t microseconds) { checkEvery_ = int64_t(microseconds) * 1000; }

  // The size when opened: what the reader plans by.
  uint64_t size() const { return size_; }
  // The whole input when it is in memory, else null.
  const uint8_t* memory() const { return memory_; }

  // Copies the bytes at [at, at + n) into dst, n no more than size() - at;
  // where the file no longer holds them (it shrank) they read as zeros and
  // the read counts as short. Safe on any thread.
  void readAt(uint64_t at, void* dst, uint64_t n) const;

  // The file's size now (size() for memory), checked no more than once
  // an interval until a change is known: where data may still be read.
  uint64_t currentSize() const;

  // Which reads may have seen the file changed. Each layer, once its reads
  // are done, takes a ticket; the file is checked now and then (at most
  // once an interval, so thousands of small layers cost few system calls),
  // and a check that finds it as opened clears every ticket taken before it.
  // After finalCheck(), a ticket not cleared may mix old and new content.
  uint64_t finishReads() const;
  // True when the file is still as opened and no read came back short.
  bool finalCheck() const;
  bool mayHaveReadChanged(uint64_t ticket) const {
    return changed_.load() && ticket >= cleared_.load();
  }

 private:
  void releaseOwned();
  // Checks the file now, giving its size; false once it is known to
  // have changed.
  bool stillAsOpened(uint64_t* sizeNow = nullptr) const;
  bool checkIsDue() const;

  int fd_ = -1;                     // a regular file, read with pread
  uint64_t size_ = 0;
  const uint8_t* memory_ = nullptr;  // the caller's bytes, or owned_
  uint8_t* owned_ = nullptr;         // a non-regular input, read whole
  uint64_t ownedMapping_ = 0;
  int64_t openedSeconds_ = 0;        // modification time when opened
  int64_t openedNanoseconds_ = 0;
  mutable std::atomic<bool> changed_{false};   // a short read, or a check that saw a change
  mutable std::atomic<uint64_t> tickets_{0};
  mutable std::atomic<uint64_t> cleared_{0};   // tickets below this were read unchanged
  int64_t checkEvery_ = 1000000;                // nanoseconds
  mutable std::atomic<int64_t> lastCheck_{0};  // steady clock, nanoseconds
};
