// Shared helpers: loading built documents, running the quorvex binary in a
// scratch directory, reading files back.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "psd/psd_document.h"
#include "psd_builder.h"

bool loadBytes(PsdDocument& document, const Bytes& bytes);
// The layer's words, or empty when it has no buffer.
std::vector<PackedPixel> layerWords(PsdDocument& document, int index);

// Names of the entries of a directory, sorted; none when it cannot be read.
std::vector<std::string> listDirectory(const std::string& path);

// A fresh directory in `parent`, removed with everything in it at the end
// of the test.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent = "/tmp");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries, sorted.
  std::vector<std::string> list(const std::string& sub = "") const;

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  long peakKiB = 0;  // the run's peak resident memory
};

// Runs quorvex with `args` in directory `cwd`; no shell is involved. With
// fileSizeLimit >= 0, writes past that many bytes fail as on a full disk.
RunResult runQuorvex(const std::vector<std::string>& args, const std::string& cwd,
                     long fileSizeLimit = -1);

void writeFile(const std::string& path, const Bytes& bytes);
// Everything written to a stream such as a tmpfile(), from its start.
std::string streamContents(std::FILE* f);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);
