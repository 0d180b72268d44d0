// Layer files: an uncompressed 32-bit TGA (18-byte header, then the rows
// bottom first, each pixel blue, green, red, alpha; no footer), encoded by
// stb_image_write set up once for exactly that layout.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/file_output.h"

// Where encoded bytes go. append() returns false once a write has failed.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool append(const void* bytes, size_t n) = 0;
};

class MemorySink : public ByteSink {
 public:
  bool append(const void* bytes, size_t n) override;
  std::vector<uint8_t> bytes;
};

// Encodes width x height pixels of red, green, blue, alpha bytes, top row
// first. False when the writer refused or the sink failed.
bool encodeTga(int width, int height, const uint8_t* rgba, ByteSink& sink);

// The same in pieces, for a file written a band of rows at a time: the
// header, then each band's bytes, which lie in the file at tgaBandOffset().
constexpr uint64_t kTgaHeaderBytes = 18;
void tgaHeader(int width, int height, uint8_t header[kTgaHeaderBytes]);
bool encodeTgaRows(int width, int rows, const uint8_t* rgba, ByteSink& sink);
inline uint64_t tgaBandOffset(int width, int height, int firstRow, int rows) {
  return kTgaHeaderBytes + 4 * uint64_t(width) * uint64_t(height - firstRow - rows);
}
// Rows of a band: a few MiB of pixels, at most 256 rows, at least one.
constexpr uint64_t kTgaBandBytes = uint64_t{2} << 20;
constexpr int kTgaMaxBandRows = 256;
int tgaBandRows(int width);

// Writes the file so that no half-written file is ever left under `path`:
// out of sight until complete, then put in place (see file_output.h). On
// false, `error` says why and nothing new is left behind.
bool writeTgaFile(const std::string& path, int width, int height, const uint8_t* rgba,
                  std::string* error);

// The first half of writeTgaFile, for a caller that decides when each file
// is put in place (with PendingFile::commit): the whole file into `file`,
// made for `path`, which is removed when the write fails.
bool writeTgaPending(const std::string& path, int width, int height, const uint8_t* rgba,
                     PendingFile* file, std::string* error);

// The same for -update: the bytes are compared with the file already under
// `path` as they are encoded. When they all match, nothing is written and
// *unchanged is set; at the first difference `file` is made, what matched
// is copied into it from the old file and the rest is written as it comes.
bool writeTgaUpdating(const std::string& path, int width, int height, const uint8_t* rgba,
                      PendingFile* file, bool* unchanged, std::string* error);

// A layer file written a band of rows at a time: each band encoded and
// written at its place in the file (pwrite), the bands in any order and on
// several threads at once, the file out of sight until finish() hands it
// over as writeTgaPending does. With `update`, as writeTgaUpdating: bands
// whose bytes the old file already holds are not written, and when every
// byte matches nothing is.
class TgaBandFile {
 public:
  TgaBandFile() = default;
  ~TgaBandFile();
  TgaBandFile(const TgaBandFile&) = delete;
  TgaBandFile& operator=(const TgaBandFile&) = delete;

  bool start(const std::string& path, int width, int height, bool update, std::string* error);
  // Rows [firstRow, firstRow + rows), red, green, blue, alpha bytes, top
  // row first. False once the file cannot be written.
  bool writeBand(int firstRow, int rows, const uint8_t* rgba);
  // After every band: the file made, or *unchanged; on false, `error` says
  // why and nothing is left.
  bool finish(PendingFile* file, bool* unchanged, std::string* error);

 private:
  bool createFile();  // under mutex_
  void failWith(int err);

  std::string path_;
  int width_ = 0;
  int height_ = 0;
  uint64_t size_ = 0;
  std::mutex mutex_;
  PendingFile file_;
  std::atomic<bool> created_{false};
  std::atomic<bool> failed_{false};
  int errno_ = 0;
  bool createFailed_ = false;
  int oldFd_ = -1;  // -update: the old file, while bands may match it
  std::vector<std::pair<uint64_t, uint64_t>> matched_;  // offset, bytes: not written
  uint64_t matchedBytes_ = 0;
};
