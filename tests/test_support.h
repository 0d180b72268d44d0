// Shared helpers: loading built documents, running the quorvex binary in a
// scratch directory, reading files back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/memory_layer_writer.h"
#include "naming/layer_names.h"
#include "psd/psd_document.h"
#include "psd_builder.h"

// A layer's pixels, row by row.
using Words = std::vector<PackedPixel>;

bool loadBytes(PsdDocument& document, const Bytes& bytes);
// The layer's words, or empty when it has no buffer.
std::vector<PackedPixel> layerWords(PsdDocument& document, int index);
// Layer `index` of the built document, which must load.
Words loadLayer(const TestDocument& doc, int index = 0);
// Layer `index` of the document's bytes, which must load (else the reason
// is given).
Words loadedWords(const Bytes& bytes, int index = 0);
// Each layer's pixel status, in layer order.
std::vector<PixelStatus> statuses(const PsdDocument& document);

// One 1 x 1 layer of red 1, green 2 and blue 3.
TestDocument oneLayerDocument(const std::string& name = "a");
// A w x h layer at 0,0, opaque, of red `red` and no green or blue.
TestLayer solid(const std::string& name, int w, int h, uint8_t red);
// A channel of no bytes: raw, every sample 0, and it keeps the layer reached.
TestChannel emptyChannel(int16_t id);

// The layers an export into memory wrote, and whether it wrote all it
// should have. An export encodes each whole, or the test fails.
struct Export {
  bool allWritten = false;
  std::vector<WrittenLayer> written;
};
Export exportAll(PsdDocument& document, const NamingOptions& naming = NamingOptions());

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
// Whether files can be made in `dir` without a name (O_TMPFILE).
bool anonymousFilesWork(const std::string& dir);
bool startsWith(const std::string& text, const std::string& start);
