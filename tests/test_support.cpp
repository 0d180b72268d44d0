/*
 * Helpers for the tests: they load built documents and copy a layer's pixels out, make and remove
 * scratch directories, run the quorvex binary as a child process, and read and write files and
 * streams. runQuorvex makes its own ScratchDir to catch the child's standard output and error in
 * files, and reads them back after waiting for the child. Directory listings are sorted so that
 * runs compare alike.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

bool loadBytes(PsdDocument& document, const Bytes& bytes) {
  return document.loadFromMemory(bytes.data(), bytes.size());
}

std::vector<PackedPixel> layerWords(PsdDocument& document, int index) {
  int w = 0, h = 0, x = 0, y = 0;
  // layerPixels fills w, h, x and y; w * h words are copied, multiplied as size_t so that large
  // layers do not overflow int.
  PackedPixel* p = document.layerPixels(index, w, h, x, y);
  if (!p || w <= 0 || h <= 0) return {};
  return std::vector<PackedPixel>(p, p + size_t(w) * size_t(h));
}

Words loadLayer(const TestDocument& doc, int index) {
  PsdDocument loaded;
  // EXPECT_TRUE records a failure but goes on, so a refused document still reaches layerWords.
  EXPECT_TRUE(loadBytes(loaded, doc.build()));
  return layerWords(loaded, index);
}

Words loadedWords(const Bytes& bytes, int index) {
  PsdDocument loaded;
  EXPECT_TRUE(loadBytes(loaded, bytes)) << loaded.loadErrorText();
  return layerWords(loaded, index);
}

std::vector<PixelStatus> statuses(const PsdDocument& document) {
  std::vector<PixelStatus> all;
  for (int i = 0; i < document.layerCount(); ++i) all.push_back(document.layerPixelStatus(i));
  return all;
}

TestDocument oneLayerDocument(const std::string& name) {
  TestDocument doc;
  TestLayer layer = layerAt(0, 0, 1, 1, name);
  layer.channels = {rawChannel(0, {1}), rawChannel(1, {2}), rawChannel(2, {3})};
  doc.layers = {layer};
  return doc;
}

TestLayer solid(const std::string& name, int w, int h, uint8_t red) {
  TestLayer layer = layerWith(w, h, {}, name);
  // One sample per pixel in each channel: a 2 x 3 layer gets six bytes in each of its four
  // channels.
  const size_t n = size_t(w) * size_t(h);
  layer.channels = {rawChannel(-1, filled(n, 0xFF)), rawChannel(0, filled(n, red)),
                    rawChannel(1, filled(n, 0)), rawChannel(2, filled(n, 0))};
  return layer;
}

TestChannel emptyChannel(int16_t id) {
  TestChannel c;
  c.id = id;
  return c;
}

Export exportAll(PsdDocument& document, const NamingOptions& naming) {
  MemoryLayerWriter writer;
  Export result;
  result.allWritten = exportToMemory(document, naming, writer);
  // Any bad encoding fails the test, though the written layers are still returned.
  EXPECT_EQ(writer.badEncodings, 0);
  result.written = writer.written;
  return result;
}

ScratchDir::ScratchDir(const std::string& parent) {
  std::string pattern = parent + "/quorvex-test-XXXXXX";
  // mkdtemp replaces the six X in place, so the pattern must be a writable buffer; on failure this
  // throws, and no ScratchDir is made.
  if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Tests may have removed write permission from subdirectories.
  std::string command = "chmod -R u+rwx '" + path_ + "' && rm -rf '" + path_ + "'";
  // A failed removal is only reported, since a destructor should not throw.
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::vector<std::string> ScratchDir::list(const std::string& sub) const {
  // An empty `sub` lists the scratch directory itself.
  return listDirectory(sub.empty() ? path_ : file(sub));
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir gives no set order; sorting makes listings of two runs comparable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::string slurp(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  return text;
}

}  // namespace

RunResult runQuorvex(const std::vector<std::string>& args, const std::string& cwd,
                     long fileSizeLimit) {
  // Holds the child's output files; removed when this function returns.
  ScratchDir capture;
  const std::string outPath = capture.file("out"), errPath = capture.file("err");
  // Everything the child needs is made before the fork: another thread of
  // the test may hold the allocator's lock at that moment, and the child
  // would wait for it for ever.
  std::string binary = QUORVEX_BINARY;
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  argv.push_back(&binary[0]);
  for (std::string& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    // Exit status 127 tells the parent that setup in the child failed.
    if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    if (fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
      struct rlimit limit = {rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
      // Soft and hard limits are both set, so the child cannot raise its own.
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Standard input from /dev/null, so the program never waits for input.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  RunResult result;
  int status = 0;
  struct rusage usage = {};
  // wait4 also returns the child's resource use; on Linux ru_maxrss is its peak resident size in
  // KiB.
  wait4(pid, &status, 0, &usage);
  result.peakKiB = usage.ru_maxrss;
  // A child killed by a signal reads as 128 plus the signal, as a shell reports it: SIGKILL, 9,
  // gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  int fd = open(outPath.c_str(), O_RDONLY);
  result.out = slurp(fd);
  close(fd);
  fd = open(errPath.c_str(), O_RDONLY);
  result.err = slurp(fd);
  close(fd);
  return result;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file yields empty bytes.
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool anonymousFilesWork(const std::string& dir) {
  // An O_TMPFILE file has no name, so closing it leaves nothing behind.
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

std::string streamContents(std::FILE* f) {
  std::string text;
  // Writing leaves the position at the end; rewinding first lets everything be read back.
  std::rewind(f);
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  return text;
}
