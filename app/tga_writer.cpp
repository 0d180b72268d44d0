#include "app/tga_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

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

uint64_t tgaFileBytes(int width, int height) {
  return 18 + 4 * uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
}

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

bool MemorySink::append(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + n);
  return true;
}

void tgaHeader(int width, int height, uint8_t header[kTgaHeaderBytes]) {
  std::memset(header, 0, kTgaHeaderBytes);
  header[2] = 2;  // uncompressed true colour
  header[12] = uint8_t(width);
  header[13] = uint8_t(width >> 8);
  header[14] = uint8_t(height);
  header[15] = uint8_t(height >> 8);
  header[16] = 32;
  header[17] = 8;  // bits of alpha
}

int tgaBandRows(int width) {
  const uint64_t rowBytes = 4 * uint64_t(width > 0 ? width : 1);
  const uint64_t rows = kTgaBandBytes / rowBytes;
  return int(rows < 1 ? 1 : rows > kTgaMaxBandRows ? kTgaMaxBandRows : rows);
}

namespace {

// stb's bytes past its header: the rows it is given, bottom first.
struct BandContext {
  ByteSink* sink;
  uint64_t skip;
  bool failed;
};

void appendPastHeader(void* context, void* data, int size) {
  BandContext* target = static_cast<BandContext*>(context);
  if (target->failed || size <= 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint64_t n = uint64_t(size);
  if (target->skip > 0) {
    const uint64_t skipped = target->skip < n ? target->skip : n;
    target->skip -= skipped;
    bytes += skipped;
    n -= skipped;
  }
  if (n > 0 && !target->sink->append(bytes, size_t(n))) target->failed = true;
}

}  // namespace

bool encodeTgaRows(int width, int rows, const uint8_t* rgba, ByteSink& sink) {
  configureWriterOnce();
  BandContext context{&sink, kTgaHeaderBytes, false};
  const int written = stbi_write_tga_to_func(appendPastHeader, &context, width, rows, 4, rgba);
  return written != 0 && !context.failed;
}

bool encodeTga(int width, int height, const uint8_t* rgba, ByteSink& sink) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return false;
  uint8_t header[kTgaHeaderBytes];
  tgaHeader(width, height, header);
  if (!sink.append(header, sizeof header)) return false;
  // The writer indexes an image with int arithmetic: it is given bands of
  // rows, the bottom one first, as the file holds them.
  const int band = tgaBandRows(width);
  for (int end = height; end > 0; end -= band) {
    const int rows = end < band ? end : band;
    if (!encodeTgaRows(width, rows, rgba + 4 * uint64_t(width) * uint64_t(end - rows), sink))
      return false;
  }
  return true;
}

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

namespace {

// What a band's writer holds: its encoded bytes gathered into large
// writes, kept by each thread from band to band.
constexpr size_t kBandChunkBytes = size_t{256} << 10;

struct ChunkBuffers {
  ~ChunkBuffers() {
    std::free(bytes);
    std::free(old);
  }
  uint8_t* bytes = nullptr;
  uint8_t* old = nullptr;  // -update: the old file's bytes there
};

// This thread's chunk buffers, made the first time they are needed;
// false without the memory for them.
bool threadChunkBuffers(bool withOld, ChunkBuffers** buffers) {
  thread_local ChunkBuffers kept;
  if (!kept.bytes) kept.bytes = static_cast<uint8_t*>(std::malloc(kBandChunkBytes));
  if (withOld && !kept.old) kept.old = static_cast<uint8_t*>(std::malloc(kBandChunkBytes));
  *buffers = &kept;
  return kept.bytes && (!withOld || kept.old);
}

// One band's bytes, from its place in the file on: each full chunk goes to
// `flush`.
class ChunkSink : public ByteSink {
 public:
  template <typename Flush>
  ChunkSink(uint8_t* buffer, uint64_t offset, Flush flush)
      : buffer_(buffer), offset_(offset), flush_(std::move(flush)) {}

  bool append(const void* bytes, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
      const size_t k = n < kBandChunkBytes - used_ ? n : kBandChunkBytes - used_;
      std::memcpy(buffer_ + used_, p, k);
      used_ += k;
      p += k;
      n -= k;
      if (used_ == kBandChunkBytes && !flush()) return false;
    }
    return true;
  }
  bool flush() {
    if (used_ == 0) return true;
    const bool ok = flush_(buffer_, used_, offset_);
    offset_ += used_;
    used_ = 0;
    return ok;
  }

 private:
  uint8_t* buffer_;
  size_t used_ = 0;
  uint64_t offset_;
  std::function<bool(const uint8_t*, size_t, uint64_t)> flush_;
};

}  // namespace

TgaBandFile::~TgaBandFile() {
  if (oldFd_ >= 0) ::close(oldFd_);
}

void TgaBandFile::failWith(int err) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return;
  errno_ = err ? err : EIO;
  failed_ = true;
}

bool TgaBandFile::createFile() {
  if (created_) return true;
  if (failed_) return false;
  uint8_t header[kTgaHeaderBytes];
  tgaHeader(width_, height_, header);
  if (!file_.create(path_)) {
    errno_ = errno;
    createFailed_ = true;
    failed_ = true;
    return false;
  }
  if (!writeFullyAt(file_.descriptor(), header, sizeof header, 0)) {
    errno_ = errno;
    failed_ = true;
    return false;
  }
  created_ = true;
  return true;
}

bool TgaBandFile::start(const std::string& path, int width, int height, bool update,
                        std::string* error) {
  path_ = path;
  width_ = width;
  height_ = height;
  size_ = tgaFileBytes(width, height);
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
    *error = describeFailure("cannot write", path, EINVAL);
    return false;
  }
  if (update) {
    // Compared as a whole file is.
    oldFd_ = openToCompare(path, size_);
    uint8_t header[kTgaHeaderBytes], old[kTgaHeaderBytes];
    tgaHeader(width, height, header);
    const bool same = oldFd_ >= 0 && readFullyAt(oldFd_, old, sizeof old, 0) &&
                      std::memcmp(old, header, sizeof old) == 0;
    if (same) {
      matched_.push_back({0, kTgaHeaderBytes});
      matchedBytes_ = kTgaHeaderBytes;
      return true;
    }
    if (oldFd_ >= 0) ::close(oldFd_);
    oldFd_ = -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (createFile()) return true;
  *error = describeFailure(createFailed_ ? "cannot create" : "cannot write", path, errno_);
  file_.discard();
  return false;
}

bool TgaBandFile::writeBand(int firstRow, int rows, const uint8_t* rgba) {
  if (failed_) return false;
  ChunkBuffers* buffers = nullptr;
  if (!threadChunkBuffers(oldFd_ >= 0, &buffers)) {
    failWith(ENOMEM);
    return false;
  }
  const uint64_t offset = tgaBandOffset(width_, height_, firstRow, rows);
  // -update: chunks are compared until one differs; from there on, once
  // the file is made, the band is written.
  bool comparing = oldFd_ >= 0 && !created_;
  std::vector<std::pair<uint64_t, uint64_t>> matched;
  ChunkSink sink(buffers->bytes, offset, [&](const uint8_t* bytes, size_t n, uint64_t at) {
    if (comparing) {
      if (readFullyAt(oldFd_, buffers->old, n, at) && std::memcmp(buffers->old, bytes, n) == 0) {
        if (!matched.empty() && matched.back().first + matched.back().second == at) {
          matched.back().second += n;
        } else {
          matched.push_back({at, n});
        }
        return true;
      }
      comparing = false;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!createFile()) return false;
    }
    if (writeFullyAt(file_.descriptor(), bytes, n, at)) return true;
    failWith(errno);
    return false;
  });
  const bool written = encodeTgaRows(width_, rows, rgba, sink) && sink.flush();
  if (!matched.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& range : matched) {
      matched_.push_back(range);
      matchedBytes_ += range.second;
    }
  }
  if (!written) failWith(errno_ ? errno_ : EIO);
  return written && !failed_;
}

bool TgaBandFile::finish(PendingFile* file, bool* unchanged, std::string* error) {
  *unchanged = false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_ && !created_ && matchedBytes_ == size_) {
    *unchanged = true;
    return true;
  }
  // What matched is the old file's, and the new one's too.
  if (!failed_ && createFile() && oldFd_ >= 0) {
    ChunkBuffers* buffers = nullptr;
    const bool held = threadChunkBuffers(true, &buffers);
    for (const auto& range : matched_) {
      for (uint64_t done = 0; !failed_ && done < range.second;) {
        const size_t n = size_t(std::min<uint64_t>(kBandChunkBytes, range.second - done));
        if (!held || !readFullyAt(oldFd_, buffers->old, n, range.first + done) ||
            !writeFullyAt(file_.descriptor(), buffers->old, n, range.first + done)) {
          // errno 0: the old file was cut short since it was compared.
          errno_ = !held ? ENOMEM : errno ? errno : EIO;
          failed_ = true;
        }
        done += n;
      }
    }
  }
  if (!failed_ && !file_.finishWriting()) {
    errno_ = errno;
    failed_ = true;
  }
  if (failed_) {
    file_.discard();
    *error = describeFailure(createFailed_ ? "cannot create" : "cannot write", path_, errno_);
    return false;
  }
  *file = std::move(file_);
  return true;
}
