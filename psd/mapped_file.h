// Brings a whole input file into memory for the reader: a read-only mapping
// for regular files, a plain read for anything else (pipes, devices).
#pragma once

#include <cstdint>
#include <vector>

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // On false, errno tells why.
  bool open(const char* path);

  const uint8_t* data() const { return mapping_ ? mapping_ : buffer_.data(); }
  uint64_t size() const { return size_; }
  bool isMapping() const { return mapping_ != nullptr; }

 private:
  uint8_t* mapping_ = nullptr;
  uint64_t size_ = 0;
  std::vector<uint8_t> buffer_;
};
