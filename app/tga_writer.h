// Layer files: an uncompressed 32-bit TGA (18-byte header, then the rows
// bottom first, each pixel blue, green, red, alpha; no footer), encoded by
// stb_image_write set up once for exactly that layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// into a temporary file in the same directory, renamed into place once
// complete. On false, `error` says why and nothing new is left behind.
bool writeTgaFile(const std::string& path, int width, int height, const uint8_t* rgba,
                  std::string* error);

// The first half of writeTgaFile, for a caller that decides when each file
// is put in place (with commitTemporary): the whole file into a fresh
// temporary file beside `path`, named in *temporaryPath, which is removed
// when the write fails.
bool writeTgaTemporary(const std::string& path, int width, int height, const uint8_t* rgba,
                       std::string* temporaryPath, std::string* error);
