/*
 * Opens a path read-only and holds its bytes. A regular file is mapped privately with a
 * sequential-access hint, and any other non-directory is read to its end into a buffer. The
 * descriptor closes when open returns, because the mapping needs no open descriptor.
 */
#include "psd/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool readAll(int fd, std::vector<uint8_t>& out) {
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) return true;
    if (got < 0) {
      // A read interrupted by a signal is retried rather than treated as failure.
      if (errno == EINTR) continue;
      return false;
    }
    out.insert(out.end(), chunk, chunk + got);
  }
}

}  // namespace

MappedFile::~MappedFile() {
  if (mapping_) ::munmap(mapping_, size_);
}

bool MappedFile::open(const char* path) {
  FdCloser file{::open(path, O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return false;
  struct stat info;
  if (::fstat(file.fd, &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    size_ = uint64_t(info.st_size);
    // An empty file is left unmapped, so data() returns the empty buffer's pointer.
    if (size_ == 0) return true;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (p == MAP_FAILED) {
      size_ = 0;
      return false;
    }
    ::madvise(p, size_, MADV_SEQUENTIAL);
    mapping_ = static_cast<uint8_t*>(p);
    return true;
  }
  if (!readAll(file.fd, buffer_)) return false;
  size_ = buffer_.size();
  return true;
}
