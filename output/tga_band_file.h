// A layer's TGA file written a band of rows at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "output/file_output.h"

// Each band encoded and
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
