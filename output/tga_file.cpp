#include "output/tga_file.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "output/byte_sink.h"
#include "output/tga_layout.h"

namespace {

// stb hands over a few dozen bytes at a time; gather them into large writes
// and keep the first error.
class FileSink : public ByteSink {
 public:
  // A file smaller than the buffer gets a buffer of its size: thousands of
  // small layers should not each map and fault in a megabyte.
  FileSink(int fd, uint64_t expectedBytes) : fd_(fd) {
    buffer_.reserve(expectedBytes < kBufferBytes ? size_t(expectedBytes) : kBufferBytes);
  }

  bool append(const void* bytes, size_t n) override {
    if (error_) return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (buffer_.size() + n > kBufferBytes && !flush()) return false;
    if (n >= kBufferBytes) return writeAll(p, n);
    buffer_.insert(buffer_.end(), p, p + n);
    return true;
  }

  bool flush() {
    if (error_) return false;
    bool ok = writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

  int error() const { return error_; }

 private:
  static constexpr size_t kBufferBytes = size_t{1} << 20;

  bool writeAll(const uint8_t* p, size_t n) {
    if (writeFully(fd_, p, n)) return true;
    error_ = errno;
    return false;
  }

  int fd_;
  int error_ = 0;
  std::vector<uint8_t> buffer_;
};

// Compares with the old file until the first difference, then writes: the
// part that matched copied from the old file, the rest as it comes.
class UpdatingSink : public ByteSink {
 public:
  UpdatingSink(const std::string& path, uint64_t expectedBytes, PendingFile* file)
      : path_(path), expectedBytes_(expectedBytes), file_(file) {
    old_.open(path, expectedBytes);
  }

  bool append(const void* bytes, size_t n) override {
    if (!sink_) {
      if (old_.matches(bytes, n)) return true;
      if (!divert()) return false;
    }
    return sink_->append(bytes, n);
  }

  // Once every byte is in: whether the old file holds them all.
  bool unchanged() const { return !sink_ && old_.wholeMatched(); }

  // From here on the bytes go to a file of their own.
  bool divert() {
    if (failed_) return false;
    if (!file_->create(path_)) {
      createErrno_ = errno;
      failed_ = true;
      return false;
    }
    if (!old_.copyMatchedTo(file_->descriptor())) {
      writeErrno_ = errno;
      failed_ = true;
      return false;
    }
    sink_ = std::make_unique<FileSink>(file_->descriptor(), expectedBytes_);
    return true;
  }

  FileSink* fileSink() const { return sink_.get(); }
  int createErrno() const { return createErrno_; }
  int writeErrno() const { return writeErrno_; }

 private:
  std::string path_;
  uint64_t expectedBytes_;
  PendingFile* file_;
  OldFile old_;
  std::unique_ptr<FileSink> sink_;
  bool failed_ = false;
  int createErrno_ = 0;
  int writeErrno_ = 0;
};

// After the last byte: the file flushed and finished, or removed with the
// reason why not.
bool finishPending(const std::string& path, bool encoded, FileSink& sink, PendingFile* file,
                   std::string* error) {
  int err = 0;
  if (!encoded || !sink.flush()) err = sink.error() ? sink.error() : EIO;
  else if (!file->finishWriting()) err = errno;
  if (err == 0) return true;
  file->discard();
  *error = describeFailure("cannot write", path, err);
  return false;
}

}  // namespace

bool writeTgaPending(const std::string& path, int width, int height, const uint8_t* rgba,
                     PendingFile* file, std::string* error) {
  if (!file->create(path)) {
    *error = describeFailure("cannot create", path, errno);
    return false;
  }
  FileSink sink(file->descriptor(), tgaFileBytes(width, height));
  const bool encoded = encodeTga(width, height, rgba, sink);
  return finishPending(path, encoded, sink, file, error);
}

bool writeTgaUpdating(const std::string& path, int width, int height, const uint8_t* rgba,
                      PendingFile* file, bool* unchanged, std::string* error) {
  *unchanged = false;
  UpdatingSink sink(path, tgaFileBytes(width, height), file);
  bool encoded = encodeTga(width, height, rgba, sink);
  if (encoded && sink.unchanged()) {
    *unchanged = true;
    return true;
  }
  // Every byte matched a longer old file: this one is only shorter.
  if (encoded && !sink.fileSink()) encoded = sink.divert();
  if (!sink.fileSink()) {
    file->discard();
    if (sink.createErrno() != 0) {
      *error = describeFailure("cannot create", path, sink.createErrno());
    } else {
      *error = describeFailure("cannot write", path, sink.writeErrno() ? sink.writeErrno() : EIO);
    }
    return false;
  }
  return finishPending(path, encoded, *sink.fileSink(), file, error);
}

bool writeTgaFile(const std::string& path, int width, int height, const uint8_t* rgba,
                  std::string* error) {
  PendingFile file;
  return writeTgaPending(path, width, height, rgba, &file, error) && file.commit(path, error);
}
