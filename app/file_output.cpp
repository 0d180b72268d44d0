#include "app/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

int createTemporaryBeside(const std::string& path, std::string* temporaryPath) {
  // Files are written from several threads at once.
  static std::atomic<unsigned> serial{0};
  const std::string dir = directoryOf(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporaryPath = dir + ".quorvex-" + std::to_string(::getpid()) + "-" +
                     std::to_string(serial++) + ".tmp";
    // O_EXCL makes it ours alone; 0666 less the umask, like any new file.
    const int fd = ::open(temporaryPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool commitTemporary(const std::string& temporaryPath, const std::string& path,
                     std::string* error) {
  if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporaryPath.c_str());
    *error = describeFailure("cannot write", path, err);
    return false;
  }
  return true;
}

bool writeFileWhole(const std::string& path, const std::string& bytes, std::string* error) {
  std::string temporaryPath;
  const int fd = createTemporaryBeside(path, &temporaryPath);
  if (fd < 0) {
    *error = describeFailure("cannot create", path, errno);
    return false;
  }
  int err = 0;
  for (size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    done += size_t(put);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temporaryPath.c_str());
    *error = describeFailure("cannot write", path, err);
    return false;
  }
  return commitTemporary(temporaryPath, path, error);
}

std::string describeFailure(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}
