/*
 * Backs InputSource's reads with pread on an open regular file, or with a private anonymous
 * mapping holding any other input read whole, and notices when a regular file changes under it.
 * open picks the path, keeping the descriptor with the size and modification time fstat gave.
 * readAt zero-fills on a short pread and sets changed_. currentSize, finishReads and finalCheck
 * repeat the fstat at most once an interval, through checkIsDue. finishReads hands out tickets,
 * and a check that finds the file unchanged raises cleared_ past every ticket taken before it.
 */
#include "psd/input_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Closes the descriptor on each early return of open; open sets fd to -1 once fd_ owns it.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

uint64_t pageRoundUp(uint64_t bytes) {
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, 5000 bytes round to 8192 and 0 stays 0.
  return (bytes + page - 1) / page * page;
}

// Reads until `n` bytes or the end; false on an error other than EINTR.
bool readFully(int fd, uint8_t* dst, uint64_t n, uint64_t* got) {
  *got = 0;
  while (*got < n) {
    // At most 2^30 bytes per call, so each request fits size_t and ssize_t.
    const uint64_t want = n - *got < (uint64_t{1} << 30) ? n - *got : uint64_t{1} << 30;
    const ssize_t r = ::read(fd, dst + *got, size_t(want));
    // The input ended: true with *got below n, so callers compare got with what they asked for.
    if (r == 0) return true;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    *got += uint64_t(r);
  }
  return true;
}

}  // namespace

InputSource::~InputSource() {
  if (fd_ >= 0) ::close(fd_);
  releaseOwned();
}

void InputSource::releaseOwned() {
  if (owned_) ::munmap(owned_, ownedMapping_);
  owned_ = nullptr;
  ownedMapping_ = 0;
}

void InputSource::useMemory(const uint8_t* data, uint64_t size) {
  memory_ = data;
  size_ = size;
}

InputSource::OpenResult InputSource::open(const char* path, uint64_t streamLimit) {
  FdCloser file{::open(path, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return OpenResult::kFailed;
  struct stat info;
  if (::fstat(file.fd, &info) != 0) return OpenResult::kFailed;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return OpenResult::kFailed;
  }
  if (S_ISREG(info.st_mode)) {
    size_ = uint64_t(info.st_size);
    openedSeconds_ = int64_t(info.st_mtim.tv_sec);
    openedNanoseconds_ = int64_t(info.st_mtim.tv_nsec);
    fd_ = file.fd;
    file.fd = -1;
    return OpenResult::kOk;
  }
  // Address space for the limit, taken only as bytes arrive: no copy as it
  // grows, and never more memory than the input.
  const uint64_t reserve = pageRoundUp(streamLimit > 0 ? streamLimit : 1);
  // This can hold only where size_t is narrower than 64 bits.
  if (reserve > SIZE_MAX) {
    errno = ENOMEM;
    return OpenResult::kFailed;
  }
  void* p = ::mmap(nullptr, size_t(reserve), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return OpenResult::kFailed;
  owned_ = static_cast<uint8_t*>(p);
  ownedMapping_ = reserve;
  uint64_t got = 0;
  if (!readFully(file.fd, owned_, streamLimit, &got)) {
    const int err = errno;
    releaseOwned();
    errno = err;
    return OpenResult::kFailed;
  }
  // Exactly the limit was read, so one more byte tells an input that ends there from a longer one.
  if (got == streamLimit) {
    uint8_t probe = 0;
    uint64_t more = 0;
    if (!readFully(file.fd, &probe, 1, &more) || more > 0) {
      releaseOwned();
      return more > 0 ? OpenResult::kTooLarge : OpenResult::kFailed;
    }
  }
  // The pages past the input were never touched; give their addresses back.
  const uint64_t used = pageRoundUp(got);
  if (used < ownedMapping_) {
    ::munmap(owned_ + used, size_t(ownedMapping_ - used));
    ownedMapping_ = used;
  }
  // An empty input rounds to 0 and leaves no mapping: memory() is null and size() is 0.
  if (ownedMapping_ == 0) owned_ = nullptr;
  memory_ = owned_;
  size_ = got;
  return OpenResult::kOk;
}

void InputSource::readAt(uint64_t at, void* dst, uint64_t n) const {
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (fd_ < 0) {
    // No bounds check here: the caller keeps n within size() - at.
    if (n) std::memcpy(out, memory_ + at, size_t(n));
    return;
  }
  uint64_t done = 0;
  while (done < n) {
    const uint64_t want = n - done < (uint64_t{1} << 30) ? n - done : uint64_t{1} << 30;
    // pread leaves the descriptor's offset alone, so threads can read at once.
    const ssize_t r = ::pread(fd_, out + done, size_t(want), off_t(at + done));
    if (r > 0) {
      done += uint64_t(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // The file ends sooner than it did, or cannot be read any more.
    std::memset(out + done, 0, size_t(n - done));
    changed_.store(true);
    return;
  }
}

namespace {

int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool InputSource::checkIsDue() const {
  // Once a change is known, or the interval is 0, every caller checks.
  if (changed_.load() || checkEvery_ == 0) return true;
  const int64_t now = steadyNanoseconds();
  int64_t last = lastCheck_.load();
  // One thread wins the check; the others go on.
  return now - last >= checkEvery_ && lastCheck_.compare_exchange_strong(last, now);
}

uint64_t InputSource::currentSize() const {
  if (fd_ < 0 || !checkIsDue()) return size_;
  uint64_t now = size_;
  stillAsOpened(&now);
  return now;
}

bool InputSource::stillAsOpened(uint64_t* sizeNow) const {
  struct stat info;
  if (::fstat(fd_, &info) != 0) {
    changed_.store(true);
    return false;
  }
  if (sizeNow) *sizeNow = uint64_t(info.st_size);
  const bool same = uint64_t(info.st_size) == size_ &&
                    int64_t(info.st_mtim.tv_sec) == openedSeconds_ &&
                    int64_t(info.st_mtim.tv_nsec) == openedNanoseconds_;
  if (!same) changed_.store(true);
  // A change already seen, by an earlier check or a short read, keeps this false even when the
  // file matches again.
  return same && !changed_.load();
}

uint64_t InputSource::finishReads() const {
  const uint64_t ticket = tickets_.fetch_add(1);
  if (fd_ < 0 || changed_.load() || !checkIsDue()) return ticket;
  // Every ticket below `taken` belongs to reads done before this check.
  const uint64_t taken = tickets_.load();
  if (!stillAsOpened()) return ticket;
  uint64_t cleared = cleared_.load();
  // cleared_ only rises; a higher value stored by a concurrent check is kept.
  while (cleared < taken && !cleared_.compare_exchange_weak(cleared, taken)) {
  }
  return ticket;
}

bool InputSource::finalCheck() const {
  if (fd_ < 0) return true;
  const uint64_t taken = tickets_.load();
  if (changed_.load() || !stillAsOpened()) return false;
  // Every ticket taken so far is cleared.
  cleared_.store(taken);
  return true;
}
