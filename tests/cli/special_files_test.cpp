// Paths that name something quorvex did not make (a FIFO, a device, a link
// to one) are written through, never replaced; what quorvex makes, or a
// link to a regular file, is replaced as a whole file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

// Reads a FIFO to its end on a thread of its own, from before the run
// until after it: if the run never opens the FIFO, finish() opens it for
// writing so that the reader ends.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) : path_(path) {
    thread_ = std::thread([this] {
      const int fd = ::open(path_.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got_.append(buffer, size_t(n));
      ::close(fd);
    });
  }
  std::string finish() {
    const int unblock = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
    thread_.join();
    return got_;
  }

 private:
  std::string path_;
  std::string got_;
  std::thread thread_;
};

bool isFifo(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool isLink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void writeSample(const ScratchDir& dir) {
  TestDocument doc;
  doc.layers = {solid("a", 2, 2, 1), solid("b", 3, 1, 2)};
  writeFile(dir.file("in.psd"), doc.build());
}

TEST(SpecialFiles, ManifestAndDyndepIntoAFifoOrALinkToOne) {
  struct Case {
    const char* what;
    const char* option;   // -manifest or -dyndep
    bool throughLink;     // the path is a link to the FIFO
  };
  const Case cases[] = {{"manifest, FIFO", "-manifest", false},
                        {"manifest, link to a FIFO", "-manifest", true},
                        {"dyndep, FIFO", "-dyndep", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeSample(dir);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    if (c.throughLink) {
      ASSERT_EQ(::symlink("fifo", dir.file("link").c_str()), 0);
    }
    const std::string path = c.throughLink ? "link" : "fifo";
    FifoReader reader(dir.file("fifo"));
    std::vector<std::string> args = {c.option, path};
    if (std::string(c.option) == "-dyndep") args.insert(args.end(), {"-manifest", "m.json"});
    args.push_back("in.psd");
    const RunResult run = runQuorvex(args, dir.path());
    const std::string got = reader.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(isFifo(dir.file("fifo")));
    if (c.throughLink) {
      EXPECT_TRUE(isLink(dir.file("link")));
    }
    if (std::string(c.option) == "-manifest") {
      const auto manifest = nlohmann::json::parse(got, nullptr, false);
      ASSERT_FALSE(manifest.is_discarded()) << got;
      EXPECT_EQ(manifest["layers"].size(), 2u);
    } else {
      EXPECT_EQ(got.rfind("ninja_dyndep_version = 1\n", 0), 0u) << got;
    }
  }
}

TEST(SpecialFiles, ACharacterDeviceIsWrittenThrough) {
  ScratchDir dir;
  writeSample(dir);
  // The null device's numbers, made in the scratch folder: only root may.
  if (::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "mknod: " << std::strerror(errno);
  const RunResult run = runQuorvex({"-manifest", "null", "-dyndep", "null", "in.psd"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat info;
  ASSERT_EQ(::lstat(dir.file("null").c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(SpecialFiles, ALayerFileThatIsAFifoGetsTheBytes) {
  ScratchDir dir;
  writeSample(dir);
  ASSERT_EQ(runQuorvex({"in.psd", "plain_"}, dir.path()).status, 0);
  ASSERT_EQ(::mkfifo(dir.file("a.tga").c_str(), 0600), 0);
  FifoReader reader(dir.file("a.tga"));
  const RunResult run = runQuorvex({"in.psd"}, dir.path());
  const std::string got = reader.finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(isFifo(dir.file("a.tga")));
  const Bytes expected = readFile(dir.file("plain_a.tga"));
  EXPECT_EQ(got, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(readFile(dir.file("b.tga")), readFile(dir.file("plain_b.tga")));
}

TEST(SpecialFiles, ALinkToARegularFileIsReplacedNotFollowed) {
  ScratchDir dir;
  writeSample(dir);
  writeFile(dir.file("target"), Bytes{'k', 'e', 'e', 'p'});
  ASSERT_EQ(::symlink("target", dir.file("m.json").c_str()), 0);
  ASSERT_EQ(::symlink("target", dir.file("a.tga").c_str()), 0);
  const RunResult run = runQuorvex({"-manifest", "m.json", "in.psd"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(dir.file("target")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(isLink(dir.file("m.json")));
  EXPECT_FALSE(isLink(dir.file("a.tga")));
  EXPECT_EQ(readFile(dir.file("a.tga")).size(), 18u + 4 * 2 * 2);
}

TEST(SpecialFiles, ManifestOnStandardOutputAlone) {
  ScratchDir dir;
  TestDocument doc;
  // A layer without a name: a warning, which stays on standard error.
  doc.layers = {solid("a", 2, 2, 1), solid("", 3, 1, 2)};
  writeFile(dir.file("in.psd"), doc.build());
  const RunResult run = runQuorvex({"-manifest", "-", "in.psd"}, dir.path());
  EXPECT_EQ(run.status, 0);
  const auto manifest = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(manifest.is_discarded()) << run.out;
  EXPECT_EQ(manifest["layers"][0]["file"], "a.tga");
  EXPECT_NE(run.err.find("layer 1 has no name"), std::string::npos) << run.err;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".tga", "a.tga", "in.psd"}));
}

}  // namespace
