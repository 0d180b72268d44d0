#include "output/tga_band_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "output/byte_sink.h"
#include "output/tga_layout.h"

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
