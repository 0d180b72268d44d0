#include "output/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output/interrupts.h"

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Files are written from several threads at once.
std::string freshTemporaryName(const std::string& directory) {
  static std::atomic<unsigned> serial{0};
  return directory + ".quorvex-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) +
         ".tmp";
}

// An anonymous file can only be given a name through /proc/self/fd; without
// it, every file is a named temporary from the start.
bool anonymousFilesCanBeNamed() {
  static const bool available = ::access("/proc/self/fd", F_OK) == 0;
  return available;
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::atomic<int> waitingAnonymousFiles{0};

// Links to a descriptor of this process: /dev/stdout, /dev/fd/N,
// /proc/self/fd/N and the like. What they lead to belongs to whoever gave
// the descriptor, even a regular file.
bool leadsToADescriptor(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    if (path.rfind("/proc/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0) return true;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || size_t(n) >= sizeof target) return false;
    std::string next(target, size_t(n));
    path = next[0] == '/' ? next : directoryOf(path) + next;
  }
  return false;
}

// Copies everything `from` holds from its start to `to`.
bool copyFile(int from, int to) {
  uint8_t buffer[64 << 10];
  for (uint64_t at = 0;;) {
    const ssize_t got = ::pread(from, buffer, sizeof buffer, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeFully(to, buffer, size_t(got))) return false;
    at += uint64_t(got);
  }
}

int openToWriteThrough(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr int kNameAttempts = 100;

// What an old file is compared by: large enough that reading costs few
// calls, small enough for a writer per core.
constexpr size_t kComparePieceBytes = size_t{256} << 10;


}  // namespace

OutputTarget outputTargetOf(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return OutputTarget::kReplaced;
  if (S_ISREG(info.st_mode)) return OutputTarget::kReplaced;
  if (!S_ISLNK(info.st_mode)) {
    // A folder is no file to write through: replacing it fails as ever.
    return S_ISDIR(info.st_mode) ? OutputTarget::kReplaced : OutputTarget::kWrittenThrough;
  }
  if (leadsToADescriptor(path)) return OutputTarget::kWrittenThrough;
  // A link to nothing or to a regular file is replaced, not followed.
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
    return OutputTarget::kReplaced;
  return OutputTarget::kWrittenThrough;
}

bool writeThrough(const std::string& path, const void* bytes, size_t n, std::string* error) {
  const int fd = openToWriteThrough(path);
  if (fd < 0) {
    *error = describeFailure("cannot open", path, errno);
    return false;
  }
  const bool written = writeFully(fd, static_cast<const uint8_t*>(bytes), n);
  const int err = errno;
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  if (written && closed) return true;
  *error = describeFailure("cannot write", path, written ? errno : err);
  return false;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this == &other) return *this;
  discard();
  fd_ = other.fd_;
  anonymous_ = other.anonymous_;
  waiting_ = other.waiting_;
  directory_ = std::move(other.directory_);
  temporaryPath_ = std::move(other.temporaryPath_);
  other.fd_ = -1;
  other.anonymous_ = false;
  other.waiting_ = false;
  other.temporaryPath_.clear();
  return *this;
}

bool PendingFile::create(const std::string& path, TemporaryKind kind) {
  discard();
  directory_ = directoryOf(path);
  if (kind == TemporaryKind::kAnonymousWherePossible && anonymousFilesCanBeNamed()) {
    // Any refusal (a file system without it, an old kernel) leaves the named
    // way, whose error is the one worth reporting.
    fd_ = ::open(directory_.empty() ? "." : directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                 0666);
    if (fd_ >= 0) {
      anonymous_ = true;
      return true;
    }
  }
  int err = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && err == EEXIST; ++attempt) {
    const std::string candidate = freshTemporaryName(directory_);
    TemporaryListHold hold;
    // O_EXCL makes it ours alone.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      err = errno;
      continue;
    }
    hold.add(candidate);
    fd_ = fd;
    temporaryPath_ = candidate;
    return true;
  }
  errno = err;
  return false;
}

bool PendingFile::finishWriting() {
  if (!anonymous_) {
    if (closeDescriptor()) return true;
    const int err = errno;
    discard();
    errno = err;
    return false;
  }
  if (waitingAnonymousFiles.fetch_add(1) < kMaxWaitingAnonymousFiles) {
    waiting_ = true;
    return true;
  }
  waitingAnonymousFiles.fetch_sub(1);
  return nameAnonymous();
}

// Links the anonymous file to a fresh temporary name beside its target and
// closes its descriptor.
bool PendingFile::nameAnonymous() {
  const std::string source = descriptorPath(fd_);
  int err = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && err == EEXIST; ++attempt) {
    const std::string candidate = freshTemporaryName(directory_);
    TemporaryListHold hold;
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      hold.add(candidate);
      temporaryPath_ = candidate;
      anonymous_ = false;
      err = 0;
    } else {
      err = errno;
    }
  }
  if (err == 0 && closeDescriptor()) return true;
  if (err == 0) err = errno;
  discard();
  errno = err;
  return false;
}

bool PendingFile::commit(const std::string& path, std::string* error) {
  if (outputTargetOf(path) == OutputTarget::kWrittenThrough) return copyThrough(path, error);
  if (anonymous_) {
    // Straight under its name when nothing has that name: no temporary name
    // at all, not even for a moment. linkat() replaces nothing, so an
    // existing file goes the way of a named temporary and rename().
    // Into a folder the run made, under the list's lock, as the interrupt
    // cleanup holds it to the end: linked into a folder the cleanup leaves,
    // or not at all.
    const auto link = [&] {
      return ::linkat(AT_FDCWD, descriptorPath(fd_).c_str(), AT_FDCWD, path.c_str(),
                      AT_SYMLINK_FOLLOW) == 0;
    };
    bool linked = false;
    int linkErrno = 0;
    if (foldersWereMade()) {
      TemporaryListHold hold;
      linked = link();
      linkErrno = errno;
    } else {
      linked = link();
      linkErrno = errno;
    }
    errno = linkErrno;
    if (linked) {
      anonymous_ = false;
      if (closeDescriptor()) return true;
      const int err = errno;
      ::unlink(path.c_str());  // nothing of that name was there before
      *error = describeFailure("cannot write", path, err);
      return false;
    }
    if (errno != EEXIST || !nameAnonymous()) {
      const int err = errno;
      discard();
      *error = describeFailure("cannot write", path, err);
      return false;
    }
  }
  TemporaryListHold hold;
  const bool renamed = ::rename(temporaryPath_.c_str(), path.c_str()) == 0;
  const int err = errno;
  if (!renamed) ::unlink(temporaryPath_.c_str());
  hold.remove(temporaryPath_);
  temporaryPath_.clear();
  if (renamed) return true;
  *error = describeFailure("cannot write", path, err);
  return false;
}

bool PendingFile::copyThrough(const std::string& path, std::string* error) {
  int from = fd_;
  if (!anonymous_) from = ::open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC);
  const int to = from < 0 ? -1 : openToWriteThrough(path);
  bool copied = to >= 0 && copyFile(from, to);
  int err = errno;
  if (to >= 0 && ::close(to) != 0 && errno != EINTR && copied) {
    copied = false;
    err = errno;
  }
  if (!anonymous_ && from >= 0) ::close(from);
  discard();
  if (copied) return true;
  *error = describeFailure(to < 0 && from >= 0 ? "cannot open" : "cannot write", path, err);
  return false;
}

bool PendingFile::closeDescriptor() {
  const int fd = fd_;
  fd_ = -1;
  if (waiting_) {
    waitingAnonymousFiles.fetch_sub(1);
    waiting_ = false;
  }
  // Linux closes the descriptor even when close() reports EINTR.
  return ::close(fd) == 0 || errno == EINTR;
}

void PendingFile::discard() {
  if (fd_ >= 0) closeDescriptor();
  anonymous_ = false;
  if (temporaryPath_.empty()) return;
  TemporaryListHold hold;
  ::unlink(temporaryPath_.c_str());
  hold.remove(temporaryPath_);
  temporaryPath_.clear();
}

bool writeFileWhole(const std::string& path, const std::string& bytes, std::string* error,
                    TemporaryKind kind) {
  // Nothing of quorvex's own to make beside it (a /dev/null needs no
  // temporary in /dev).
  if (outputTargetOf(path) == OutputTarget::kWrittenThrough)
    return writeThrough(path, bytes.data(), bytes.size(), error);
  PendingFile file;
  if (!file.create(path, kind)) {
    *error = describeFailure("cannot create", path, errno);
    return false;
  }
  int err = 0;
  if (!writeFully(file.descriptor(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
    err = errno;
  if (err == 0 && !file.finishWriting()) err = errno;
  if (err != 0) {
    file.discard();
    *error = describeFailure("cannot write", path, err);
    return false;
  }
  return file.commit(path, error);
}

namespace {

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool makeFolders(const std::string& path, size_t existing, std::string* error) {
  const size_t last = path.rfind('/');
  if (last == std::string::npos || last < existing) return true;
  // Most layers go where an earlier one went.
  if (isDirectory(path.substr(0, last))) return true;
  for (size_t slash = path.find('/', existing); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    int err = 0;
    {
      TemporaryListHold hold;
      if (::mkdir(folder.c_str(), 0777) == 0) {
        hold.addFolder(folder);
      } else {
        err = errno;
      }
    }
    // Another writer may have made it a moment ago.
    if (err == EEXIST) err = isDirectory(folder) ? 0 : ENOTDIR;
    if (err != 0) {
      *error = describeFailure("cannot create folder", folder, err);
      return false;
    }
  }
  return true;
}

bool readFullyAt(int fd, uint8_t* to, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, to, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    to += got;
    n -= size_t(got);
    offset += uint64_t(got);
  }
  return true;
}

bool writeFullyAt(int fd, const uint8_t* from, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, from, n, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    from += put;
    n -= size_t(put);
    offset += uint64_t(put);
  }
  return true;
}

int openToCompare(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat info;
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) == size)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool writeFully(int fd, const uint8_t* from, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, from, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    from += put;
    n -= size_t(put);
  }
  return true;
}

std::string describeFailure(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

OldFile::~OldFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OldFile::open(const std::string& path, uint64_t size) {
  size_ = size;
  fd_ = openToCompare(path, size);
  same_ = fd_ >= 0;
  if (!same_) return;
  pieceCapacity_ = size_t(std::min<uint64_t>(size, kComparePieceBytes));
  // Without the memory the file is only written again.
  piece_.reset(static_cast<uint8_t*>(std::malloc(pieceCapacity_ > 0 ? pieceCapacity_ : 1)));
  if (!piece_) same_ = false;
}

bool OldFile::readPiece() {
  const size_t n = size_t(std::min<uint64_t>(pieceCapacity_, size_ - matched_));
  if (n == 0 || !readFullyAt(fd_, piece_.get(), n, matched_)) return false;
  pieceStart_ = matched_;
  pieceEnd_ = matched_ + n;
  return true;
}

bool OldFile::matches(const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // All n or none: what follows a difference is written whole, after the
  // bytes matched before it.
  const uint64_t start = matched_;
  while (same_ && n > 0) {
    if (matched_ == pieceEnd_ && !readPiece()) {
      same_ = false;
      break;
    }
    const size_t run = size_t(std::min<uint64_t>(n, pieceEnd_ - matched_));
    if (std::memcmp(piece_.get() + (matched_ - pieceStart_), p, run) != 0) {
      same_ = false;
      break;
    }
    matched_ += run;
    p += run;
    n -= run;
  }
  if (!same_) matched_ = start;
  return same_;
}

bool OldFile::copyMatchedTo(int to) {
  for (uint64_t done = 0; done < matched_;) {
    const size_t n = size_t(std::min<uint64_t>(pieceCapacity_, matched_ - done));
    if (!readFullyAt(fd_, piece_.get(), n, done) || !writeFully(to, piece_.get(), n)) {
      // A file cut short since it was compared.
      if (errno == 0) errno = EIO;
      return false;
    }
    done += n;
  }
  pieceStart_ = pieceEnd_ = 0;
  return true;
}

bool updateFileWhole(const std::string& path, const std::string& bytes, bool* unchanged,
                     std::string* error) {
  *unchanged = false;
  // What it leads to cannot be read back, or is not quorvex's to compare.
  if (outputTargetOf(path) == OutputTarget::kWrittenThrough)
    return writeThrough(path, bytes.data(), bytes.size(), error);
  OldFile old;
  old.open(path, bytes.size());
  *unchanged = old.matches(bytes.data(), bytes.size()) && old.wholeMatched();
  return *unchanged || writeFileWhole(path, bytes, error);
}
