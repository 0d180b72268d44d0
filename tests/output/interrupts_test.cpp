// Interrupted runs: SIGINT, SIGTERM and SIGHUP end quorvex with 128 + the
// signal, the layer files already in place whole, no temporary and no
// manifest left; SIGKILL leaves no temporary either where files can be made
// without a name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kSide = 2048;
constexpr int kFirstLayerCount = 16;
constexpr int kMostLayers = 128;
// Only against a hung child; a run takes a second or so.
constexpr int kGenerousWaitMs = 120000;

// Runs write to /dev/shm when there is one: fast, and easy on the disk.
std::string scratchParent() { return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp"; }

// 2048 x 2048 of one colour, its own per layer, packed so that the document
// stays small while each file is 16 MiB.
TestLayer bigLayer(int index) {
  const int16_t ids[] = {-1, 0, 1, 2};
  const uint8_t values[] = {0xFF, uint8_t(index), uint8_t(255 - index), uint8_t(index * 7)};
  std::vector<TestChannel> channels;
  for (int c = 0; c < 4; ++c) {
    Bytes row;
    for (int run = 0; run < kSide / 128; ++run) append(row, {0x81, values[c]});  // 128 repeats
    channels.push_back(packBitsChannel(ids[c], std::vector<Bytes>(kSide, row)));
  }
  return layerWith(kSide, kSide, channels, "l" + std::to_string(index));
}

struct Fingerprint {
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const Fingerprint& other) const {
    return size == other.size && hash == other.hash;
  }
};

Fingerprint fingerprintOf(const std::string& path) {
  Fingerprint print;
  print.hash = 14695981039346656037u;  // FNV-1a
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return print;
  std::vector<uint8_t> buffer(size_t{1} << 20);
  ssize_t got;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
    print.size += uint64_t(got);
    for (ssize_t i = 0; i < got; ++i) print.hash = (print.hash ^ buffer[size_t(i)]) * 1099511628211u;
  }
  close(fd);
  return print;
}

// A document long enough to interrupt, and what an uninterrupted run of it
// writes.
struct InterruptibleDocument {
  explicit InterruptibleDocument(int layerCount) : layers(layerCount), dir(scratchParent()) {
    TestDocument doc;
    doc.width = doc.height = kSide;
    for (int i = 0; i < layers; ++i) doc.layers.push_back(bigLayer(i));
    writeFile(path(), doc.build());
    ScratchDir whole(scratchParent());
    mkdir(whole.file("out").c_str(), 0755);
    const RunResult run = runQuorvex({path(), "out/"}, whole.path());
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& name : whole.list("out")) {
      files[name] = fingerprintOf(whole.file("out/" + name));
      EXPECT_EQ(files[name].size, 18 + 4 * uint64_t(kSide) * kSide) << name;
    }
    EXPECT_EQ(files.size(), size_t(layers));
  }
  std::string path() const { return dir.file("in.psd"); }

  int layers;
  ScratchDir dir;
  std::map<std::string, Fingerprint> files;
};

struct InterruptedRun {
  bool reachedFirstLayer = false;
  bool sentMidRun = false;  // before the last layer was reported
  int waitStatus = 0;
  std::string out;
};

// Starts quorvex in `cwd`, waits for its first layer line, sends `number`.
InterruptedRun runAndInterrupt(const std::vector<std::string>& args, const std::string& cwd,
                               int number, int layers) {
  InterruptedRun run;
  // The environment as it is; under the thread sanitizer, without its
  // report of threads still running at exit, which is what _exit after a
  // signal does on purpose.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
#if defined(__SANITIZE_THREAD__)
  std::string tsan = "TSAN_OPTIONS=report_thread_leaks=0";
  for (auto e = environment.begin(); e != environment.end(); ++e) {
    if (e->rfind("TSAN_OPTIONS=", 0) != 0) continue;
    tsan += ":" + e->substr(13);
    environment.erase(e);
    break;
  }
  environment.push_back(tsan);
#endif
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  // Made before the fork: the child allocates nothing before exec.
  std::string binary = QUORVEX_BINARY;
  std::vector<std::string> copies = args;
  std::vector<char*> argv = {&binary[0]};
  for (std::string& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    // As a shell starts it in the foreground.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(null, 0);
    dup2(ends[1], 1);
    dup2(null, 2);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(ends[1]);
  const std::string lastLine = "Layer " + std::to_string(layers - 1) + ":";
  bool sent = false;
  for (;;) {
    // The banner, then the first layer line.
    if (!sent && std::count(run.out.begin(), run.out.end(), '\n') >= 2) {
      run.reachedFirstLayer = true;
      run.sentMidRun = run.out.find(lastLine) == std::string::npos;
      kill(pid, number);
      sent = true;
    }
    pollfd ready = {ends[0], POLLIN, 0};
    if (poll(&ready, 1, kGenerousWaitMs) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    run.out.append(buffer, size_t(got));
  }
  if (!sent) kill(pid, SIGKILL);
  close(ends[0]);
  waitpid(pid, &run.waitStatus, 0);
  if (!sent) run.reachedFirstLayer = false;
  return run;
}

TEST(Interrupts, LeaveWholeLayerFilesAndNothingElse) {
  struct Case {
    int number;
    const char* name;
  };
  const Case cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
                        {SIGKILL, "SIGKILL"}};
  auto document = std::make_unique<InterruptibleDocument>(kFirstLayerCount);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (;;) {
      ScratchDir dir(scratchParent());
      ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
      const InterruptedRun run = runAndInterrupt(
          {"-manifest", "out/layers.json", document->path(), "out/"}, dir.path(), c.number,
          document->layers);
      ASSERT_TRUE(run.reachedFirstLayer) << run.out;
      // Report lines reach the pipe in batches, so a run may have reported
      // every layer and written its manifest by the time the signal is
      // taken: that signal came after the run, not in it.
      const bool finishedFirst =
          fileExists(dir.file("out/layers.json")) &&
          run.out.find("Layer " + std::to_string(document->layers - 1) + ":") != std::string::npos;
      if (!run.sentMidRun || finishedFirst) {
        // Done before the signal went: the same with a longer document.
        ASSERT_LT(document->layers, kMostLayers) << "every run ended before it could be interrupted";
        document = std::make_unique<InterruptibleDocument>(document->layers * 2);
        continue;
      }
      if (c.number == SIGKILL) {
        EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGKILL);
      } else {
        ASSERT_TRUE(WIFEXITED(run.waitStatus)) << run.waitStatus;
        EXPECT_EQ(WEXITSTATUS(run.waitStatus), 128 + c.number);
      }
      // Under SIGKILL, only a nameless file is sure to vanish.
      const bool nothingElse = c.number != SIGKILL || anonymousFilesWork(dir.file("out"));
      for (const std::string& name : dir.list("out")) {
        const auto written = document->files.find(name);
        if (written == document->files.end()) {
          EXPECT_FALSE(nothingElse)
              << (startsWith(name, ".quorvex-") ? "temporary left: " : "stray file: ") << name;
          continue;
        }
        EXPECT_EQ(fingerprintOf(dir.file("out/" + name)), written->second) << name << " not whole";
      }
      // A layer reported is a layer in place.
      for (int i = 0; i < document->layers; ++i) {
        if (run.out.find("Layer " + std::to_string(i) + ":") != std::string::npos) {
          EXPECT_TRUE(fileExists(dir.file("out/l" + std::to_string(i) + ".tga"))) << i;
        }
      }
      EXPECT_FALSE(fileExists(dir.file("out/layers.json")));
      break;
    }
  }
}

TEST(Interrupts, FoldersMadeForLayersNotInPlaceAreRemoved) {
  // Each layer in a group of its own, so that each has its own folder, made
  // before its file is written.
  for (int layers = kFirstLayerCount;; layers *= 2) {
    TestDocument doc;
    doc.width = doc.height = kSide;
    for (int i = 0; i < layers; ++i) {
      doc.layers.push_back(groupOpening());
      doc.layers.push_back(bigLayer(i));
      doc.layers.push_back(groupRecord("g" + std::to_string(i)));
    }
    ScratchDir dir(scratchParent());
    writeFile(dir.file("in.psd"), doc.build());
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const InterruptedRun run =
        runAndInterrupt({"-groups", "in.psd", "out/"}, dir.path(), SIGINT, 3 * layers);
    ASSERT_TRUE(run.reachedFirstLayer) << run.out;
    // Done before the signal was taken, though not yet seen to be.
    const bool finishedFirst = WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0;
    if (!run.sentMidRun || finishedFirst) {
      ASSERT_LT(layers, kMostLayers) << "every run ended before it could be interrupted";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(run.waitStatus)) << run.waitStatus;
    EXPECT_EQ(WEXITSTATUS(run.waitStatus), 128 + SIGINT);
    // A folder left is one whose layer is whole in it; a reported layer's is
    // there.
    for (const std::string& folder : dir.list("out")) {
      const std::string layer = "l" + folder.substr(1) + ".tga";
      EXPECT_EQ(dir.list("out/" + folder), std::vector<std::string>{layer}) << folder;
      struct stat info;
      EXPECT_TRUE(stat(dir.file("out/" + folder + "/" + layer).c_str(), &info) == 0 &&
                  uint64_t(info.st_size) == 18 + 4 * uint64_t(kSide) * kSide)
          << folder;
    }
    for (int i = 0; i < layers; ++i) {
      if (run.out.find("Layer " + std::to_string(3 * i + 1) + ":") != std::string::npos) {
        EXPECT_TRUE(fileExists(dir.file("out/g" + std::to_string(i) + "/l" + std::to_string(i) +
                                        ".tga")))
            << i;
      }
    }
    break;
  }
}

}  // namespace
