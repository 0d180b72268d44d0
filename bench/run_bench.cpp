// Times quorvex against the floor program on the benchmark documents, the
// two in turn, and prints the medians, their ratio and quorvex's peak
// resident memory beside the layer buffers it has to hold.
//
// Usage: quorvex_bench_run QUORVEX FLOOR DOCDIR SCRATCHDIR RUNS NAME...
// Each NAME needs DOCDIR/NAME.psd and DOCDIR/NAME.layers. Outputs are
// written into SCRATCHDIR and removed after every run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct RunFigures {
  double wall = 0;     // seconds
  double cpu = 0;      // user + system seconds
  uint64_t peakKiB = 0;
};

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// Runs argv with standard output thrown away; false when it did not exit 0.
bool runOnce(const std::vector<std::string>& args, RunFigures* figures) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return false;
  }
  figures->wall = now() - start;
  figures->cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  figures->peakKiB = uint64_t(usage.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s exited with status %d\n", args[0].c_str(), status);
    return false;
  }
  return true;
}

// Names and sizes of the files in dir, which are then removed.
std::map<std::string, uint64_t> takeOutputs(const std::string& dir) {
  std::map<std::string, uint64_t> files;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return files;
  while (dirent* e = readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) files[e->d_name] = uint64_t(info.st_size);
    unlink(path.c_str());
  }
  return files;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Layers {
  size_t count = 0;
  uint64_t bufferBytes = 0;
};

bool readLayers(const std::string& path, Layers* layers) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "r"), std::fclose);
  if (!f) return false;
  long long w = 0, h = 0;
  char name[256];
  while (std::fscanf(f.get(), "%lld %lld %255s", &w, &h, name) == 3) {
    ++layers->count;
    layers->bufferBytes += uint64_t(w) * uint64_t(h) * 4;
  }
  return true;
}

struct Row {
  std::string name;
  double quorvex = 0, floor = 0, ratio = 0, pairRatio = 0, minRatio = 0, cpuRatio = 0;
  uint64_t peakKiB = 0;
  uint64_t bufferBytes = 0;
  double ratioTarget = 0;
};

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s QUORVEX FLOOR DOCDIR SCRATCHDIR RUNS NAME...\n", argv[0]);
    return 2;
  }
  const std::string quorvex = argv[1], floorProgram = argv[2], docs = argv[3], scratch = argv[4];
  int runs = std::atoi(argv[5]);
  if (runs < 1) return 2;
  // The first run after the outputs are removed is often the slow one, so
  // each program goes first equally often.
  if (runs % 2) ++runs;
  mkdir(scratch.c_str(), 0777);
  takeOutputs(scratch);
  const std::string prefix = scratch + "/";

  std::vector<Row> rows;
  bool allRan = true;
  for (int i = 6; i < argc; ++i) {
    Row row;
    row.name = argv[i];
    row.ratioTarget = row.name == "many" ? 1.5 : 1.2;
    const std::string psd = docs + "/" + row.name + ".psd";
    const std::string list = docs + "/" + row.name + ".layers";
    Layers layers;
    if (!readLayers(list, &layers)) {
      std::fprintf(stderr, "cannot read %s\n", list.c_str());
      return 1;
    }
    row.bufferBytes = layers.bufferBytes;
    const std::vector<std::string> a = {quorvex, psd, prefix};
    const std::vector<std::string> b = {floorProgram, psd, list, prefix};

    // A warm-up of each, which also checks both write the same files.
    RunFigures figures;
    if (!runOnce(a, &figures)) return 1;
    const auto fromQuorvex = takeOutputs(scratch);
    if (!runOnce(b, &figures)) return 1;
    const auto fromFloor = takeOutputs(scratch);
    if (fromQuorvex != fromFloor || fromQuorvex.size() != layers.count) {
      std::fprintf(stderr, "%s: quorvex wrote %zu files, the floor %zu, expected %zu, or sizes differ\n",
                   row.name.c_str(), fromQuorvex.size(), fromFloor.size(), layers.count);
      allRan = false;
    }

    std::vector<double> wallA, wallB, pairs, cpuA, cpuB;
    for (int r = 0; r < runs; ++r) {
      RunFigures fa, fb;
      // A B, then B A: a drift of the machine's speed falls on both alike.
      const bool quorvexFirst = r % 2 == 0;
      if (!runOnce(quorvexFirst ? a : b, quorvexFirst ? &fa : &fb)) return 1;
      takeOutputs(scratch);
      if (!runOnce(quorvexFirst ? b : a, quorvexFirst ? &fb : &fa)) return 1;
      takeOutputs(scratch);
      wallA.push_back(fa.wall);
      wallB.push_back(fb.wall);
      cpuA.push_back(fa.cpu);
      cpuB.push_back(fb.cpu);
      pairs.push_back(fa.wall / fb.wall);
      row.peakKiB = std::max(row.peakKiB, fa.peakKiB);
      std::fprintf(stderr, "%s run %d: quorvex %.3f s, floor %.3f s\n", row.name.c_str(), r + 1,
                   fa.wall, fb.wall);
    }
    row.quorvex = median(wallA);
    row.floor = median(wallB);
    row.ratio = row.quorvex / row.floor;
    row.pairRatio = median(pairs);
    row.minRatio = *std::min_element(wallA.begin(), wallA.end()) /
                   *std::min_element(wallB.begin(), wallB.end());
    row.cpuRatio = median(cpuA) / median(cpuB);
    rows.push_back(row);
  }
  rmdir(scratch.c_str());

  std::printf("\n%d interleaved runs each; wall-clock medians; peak RSS is quorvex's largest.\n\n",
              runs);
  std::printf("%-6s %10s %10s %7s %7s %7s %7s %7s %9s %11s %9s %4s\n", "doc", "quorvex s",
              "floor s", "ratio", "pairs", "mins", "cpu", "target", "peak MiB", "buffers MiB",
              "limit MiB", "ok");
  for (const Row& r : rows) {
    const double peak = double(r.peakKiB) * 1024.0 / kMiB;
    const double buffers = double(r.bufferBytes) / kMiB;
    const double limit = 1.02 * buffers + 16;
    const bool ok = r.ratio <= r.ratioTarget && peak <= limit;
    std::printf("%-6s %10.3f %10.3f %7.3f %7.3f %7.3f %7.3f %7.2f %9.1f %11.1f %9.1f %4s\n",
                r.name.c_str(), r.quorvex, r.floor, r.ratio, r.pairRatio, r.minRatio, r.cpuRatio,
                r.ratioTarget, peak, buffers, limit, ok ? "yes" : "no");
  }
  std::printf("\nratio: median quorvex / median floor (ok is judged on it); pairs: median of\n"
              "run-by-run ratios; mins: fastest over fastest; cpu: ratio of the user+system\n"
              "medians. limit: 1.02 x buffers + 16 MiB.\n");
  return allRan ? 0 : 1;
}
