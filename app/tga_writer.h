// Layer files: an uncompressed 32-bit TGA (18-byte header, then the rows
// bottom first, each pixel blue, green, red, alpha; no footer), encoded by
// stb_image_write set up once for exactly that layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
