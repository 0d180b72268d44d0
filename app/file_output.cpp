#include "app/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/interrupts.h"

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

constexpr int kNameAttempts = 100;

}  // namespace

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
    fd_ = ::open(directory_.empty() ? "." : directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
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
  if (anonymous_) {
    // Straight under its name when nothing has that name: no temporary name
    // at all, not even for a moment. linkat() replaces nothing, so an
    // existing file goes the way of a named temporary and rename().
    if (::linkat(AT_FDCWD, descriptorPath(fd_).c_str(), AT_FDCWD, path.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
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
  PendingFile file;
  if (!file.create(path, kind)) {
    *error = describeFailure("cannot create", path, errno);
    return false;
  }
  int err = 0;
  for (size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t put = ::write(file.descriptor(), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    done += size_t(put);
  }
  if (err == 0 && !file.finishWriting()) err = errno;
  if (err != 0) {
    file.discard();
    *error = describeFailure("cannot write", path, err);
    return false;
  }
  return file.commit(path, error);
}

std::string describeFailure(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}
