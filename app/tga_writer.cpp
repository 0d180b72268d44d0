#include "app/tga_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>


#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

void configureWriterOnce() {
  static const bool configured = [] {
    stbi_write_tga_with_rle = 0;
    stbi_flip_vertically_on_write(0);
    return true;
  }();
  (void)configured;
}

struct SinkContext {
  ByteSink* sink;
  bool failed;
};

void appendToSink(void* context, void* data, int size) {
  SinkContext* target = static_cast<SinkContext*>(context);
  if (target->failed || size <= 0) return;
  if (!target->sink->append(data, size_t(size))) target->failed = true;
}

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
    while (n > 0) {
      ssize_t put = ::write(fd_, p, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      p += put;
      n -= size_t(put);
    }
    return true;
  }

  int fd_;
  int error_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace

bool MemorySink::append(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + n);
  return true;
}

bool encodeTga(int width, int height, const uint8_t* rgba, ByteSink& sink) {
  configureWriterOnce();
  SinkContext context{&sink, false};
  const int written = stbi_write_tga_to_func(appendToSink, &context, width, height, 4, rgba);
  return written != 0 && !context.failed;
}

bool writeTgaPending(const std::string& path, int width, int height, const uint8_t* rgba,
                     PendingFile* file, std::string* error) {
  if (!file->create(path)) {
    *error = describeFailure("cannot create", path, errno);
    return false;
  }
  FileSink sink(file->descriptor(),
                18 + 4 * uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0));
  const bool encoded = encodeTga(width, height, rgba, sink);
  int err = 0;
  if (!encoded || !sink.flush()) err = sink.error() ? sink.error() : EIO;
  else if (!file->finishWriting()) err = errno;
  if (err == 0) return true;
  file->discard();
  *error = describeFailure("cannot write", path, err);
  return false;
}

bool writeTgaFile(const std::string& path, int width, int height, const uint8_t* rgba,
                  std::string* error) {
  PendingFile file;
  return writeTgaPending(path, width, height, rgba, &file, error) && file.commit(path, error);
}
