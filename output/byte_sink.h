// Where encoded bytes go: a file, memory, or a comparison with the file
// already there. append() returns false once a write has failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool append(const void* bytes, size_t n) = 0;
};

class MemorySink : public ByteSink {
 public:
  bool append(const void* data, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    return true;
  }
  std::vector<uint8_t> bytes;
};
