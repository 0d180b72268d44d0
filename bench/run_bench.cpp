// Times quorvex against the three floors of the floor program (hold: every
// buffer held, one thread; stream: one reused buffer; streamN: one per core,
// on every core) on the benchmark documents, all four in turn, and prints
// the medians, quorvex's ratio to each, and its peak resident memory beside
// the largest layer buffer and the sum of them.
//
// Usage: quorvex_bench_run QUORVEX FLOOR DOCDIR SCRATCHDIR RUNS NAME...
// Each NAME needs DOCDIR/NAME.psd (or .psb) and DOCDIR/NAME.layers. Outputs are
// written into SCRATCHDIR and removed after every run.
#include <dirent.h>
#include <sched.h>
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

#include "bench_support.h"

namespace {

struct RunFigures {
  double wall = 0;     // seconds
  double cpu = 0;      // user + system seconds
  uint64_t peakKiB = 0;
};

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int(online) : 1;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// Runs argv with standard output thrown away; false when it did not exit 0.
bool runOnce(const std::vector<std::string>& args, RunFigures* figures) {
  rusage usage = {};
  const bool exited = runChild(args, &figures->wall, &usage);
  figures->cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  figures->peakKiB = uint64_t(usage.ru_maxrss);
  if (!exited) std::fprintf(stderr, "%s did not run or exited with a failure\n", args[0].c_str());
  return exited;
}

// Names and sizes of the files in dir, which are then removed.
std::map<std::string, uint64_t> takeOutputs(const std::string& dir) {
  std::map<std::string, uint64_t> files;
  forEachFileIn(dir, [&](const std::string& name, const std::string& path, const struct stat& info) {
    files[name] = uint64_t(info.st_size);
    unlink(path.c_str());
  });
  return files;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Layers {
  size_t count = 0;
  uint64_t bufferBytes = 0;   // all of them
  uint64_t largestBytes = 0;  // the largest one
};

bool readLayers(const std::string& path, Layers* layers) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "r"), std::fclose);
  if (!f) return false;
  long long w = 0, h = 0;
  char name[256];
  while (std::fscanf(f.get(), "%lld %lld %255s", &w, &h, name) == 3) {
    ++layers->count;
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    layers->bufferBytes += bytes;
    layers->largestBytes = std::max(layers->largestBytes, bytes);
  }
  return true;
}

// The programs timed on each document; quorvex first, and last quorvex
// with -masks -opacity -clip, with -canvas and with -bleed all.
enum Program { kQuorvex, kHold, kStream, kStreamAll, kShaped, kCanvas, kBleed, kPrograms };
const char* const kProgramNames[kPrograms] = {"quorvex", "hold",   "stream", "streamN",
                                              "shaped",  "canvas", "bleed"};

struct Row {
  std::string name;
  double wall[kPrograms] = {};  // medians
  double fastest[kPrograms] = {};
  double pairs = 0;             // median of each round's quorvex / streamN
  uint64_t peakKiB = 0;         // quorvex's largest, plain or -canvas: in bands
  uint64_t shapedPeakKiB = 0;   // -masks -opacity -clip: in bands, clipping bases' alpha whole
  uint64_t wholePeakKiB = 0;    // quorvex -bleed all's: whole layers
  Layers layers;
  double holdTarget = 0;        // 0: none
};

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kStreamTarget = 1.15;
// What -masks -opacity -clip may cost, quorvex with them over without.
constexpr double kShapedTarget = 1.15;
// What -canvas and -bleed all may cost, each over quorvex without.
constexpr double kFramedTarget = 1.5;
// What quorvex may hold writing layers in bands, whatever their size.
constexpr double kBandedLimitMiB = 64;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s QUORVEX FLOOR DOCDIR SCRATCHDIR RUNS NAME...\n", argv[0]);
    return 2;
  }
  const std::string quorvex = argv[1], floorProgram = argv[2], docs = argv[3], scratch = argv[4];
  const int runs = std::atoi(argv[5]);
  if (runs < 1) return 2;
  mkdir(scratch.c_str(), 0777);
  takeOutputs(scratch);
  const std::string prefix = scratch + "/";

  std::vector<Row> rows;
  bool allRan = true;
  for (int i = 6; i < argc; ++i) {
    Row row;
    row.name = argv[i];
    // One layer alone cannot be split between cores.
    if (row.name == "photo" || row.name == "flat" || row.name == "raw") row.holdTarget = 0.5;
    if (row.name == "huge") row.holdTarget = 1.0;
    std::string psd = docs + "/" + row.name + ".psd";
    struct stat found;
    if (stat(psd.c_str(), &found) != 0) psd = docs + "/" + row.name + ".psb";
    const std::string list = docs + "/" + row.name + ".layers";
    if (!readLayers(list, &row.layers)) {
      std::fprintf(stderr, "cannot read %s\n", list.c_str());
      return 1;
    }
    std::vector<std::string> args[kPrograms] = {
        {quorvex, psd, prefix},
        {floorProgram, "hold", psd, list, prefix},
        {floorProgram, "stream", psd, list, prefix},
        {floorProgram, "streamN", psd, list, prefix},
        {quorvex, "-masks", "-opacity", "-clip", psd, prefix},
        {quorvex, "-canvas", psd, prefix},
        {quorvex, "-bleed", "all", psd, prefix}};
    // 2000 small layers as canvases would be 125 GiB of files.
    if (row.name == "many") args[kCanvas].clear();

    // A warm-up of each, which also checks all write the same files.
    std::map<std::string, uint64_t> first;
    for (int p = 0; p < kPrograms; ++p) {
      if (args[p].empty()) continue;
      RunFigures figures;
      if (!runOnce(args[p], &figures)) return 1;
      const auto files = takeOutputs(scratch);
      if (p == kQuorvex) first = files;
      // Canvases are larger than the layers: the same names, other sizes.
      bool same = files == first;
      if (p == kCanvas) {
        same = files.size() == first.size();
        for (auto a = files.cbegin(), b = first.cbegin(); same && a != files.cend(); ++a, ++b)
          same = a->first == b->first;
      }
      if (!same || files.size() != row.layers.count) {
        std::fprintf(stderr, "%s: %s wrote %zu files, quorvex %zu, expected %zu, or sizes differ\n",
                     row.name.c_str(), kProgramNames[p], files.size(), first.size(),
                     row.layers.count);
        allRan = false;
      }
    }

    std::vector<double> walls[kPrograms];
    for (int r = 0; r < runs; ++r) {
      // Each round starts with another program, so a drift of the machine's
      // speed, or a slow first run after the outputs are removed, falls on
      // all alike.
      for (int k = 0; k < kPrograms; ++k) {
        const int p = (r + k) % kPrograms;
        if (args[p].empty()) continue;
        RunFigures figures;
        if (!runOnce(args[p], &figures)) return 1;
        takeOutputs(scratch);
        walls[p].push_back(figures.wall);
        if (p == kBleed) {
          row.wholePeakKiB = std::max(row.wholePeakKiB, figures.peakKiB);
        } else if (p == kShaped) {
          row.shapedPeakKiB = std::max(row.shapedPeakKiB, figures.peakKiB);
        } else if (p != kHold && p != kStream && p != kStreamAll) {
          row.peakKiB = std::max(row.peakKiB, figures.peakKiB);
        }
      }
      std::fprintf(stderr,
                   "%s run %d: quorvex %.3f s, hold %.3f s, stream %.3f s, streamN %.3f s, "
                   "shaped %.3f s, canvas %.3f s, bleed %.3f s\n",
                   row.name.c_str(), r + 1, walls[kQuorvex].back(), walls[kHold].back(),
                   walls[kStream].back(), walls[kStreamAll].back(), walls[kShaped].back(),
                   walls[kCanvas].empty() ? 0.0 : walls[kCanvas].back(), walls[kBleed].back());
    }
    std::vector<double> ratios;
    for (int r = 0; r < runs; ++r) ratios.push_back(walls[kQuorvex][size_t(r)] / walls[kStreamAll][size_t(r)]);
    row.pairs = median(ratios);
    for (int p = 0; p < kPrograms; ++p) {
      if (walls[p].empty()) continue;
      row.wall[p] = median(walls[p]);
      row.fastest[p] = *std::min_element(walls[p].begin(), walls[p].end());
    }
    rows.push_back(row);
  }
  rmdir(scratch.c_str());

  std::printf("\n%d rounds of the four programs; wall-clock medians in seconds; peak RSS is\n"
              "quorvex's largest, in MiB.\n\n",
              runs);
  std::printf("%-6s %8s %8s %8s %8s %7s %7s %7s %7s %7s %7s %8s %7s %7s %7s %7s %8s %8s %8s %8s %8s "
              "%4s\n",
              "doc", "quorvex", "hold", "stream", "streamN", "/hold", "target", "/stream",
              "/strmN", "pairs", "mins", "shaped", "/plain", "/canvas", "/bleed", "peak", "shapedpk",
              "shplim", "bleedpk", "largest", "limit", "ok");
  bool allMet = true;
  const int cores = availableCores();
  for (const Row& r : rows) {
    const double peak = double(r.peakKiB) * 1024.0 / kMiB;
    const double wholePeak = double(r.wholePeakKiB) * 1024.0 / kMiB;
    const double shapedPeak = double(r.shapedPeakKiB) * 1024.0 / kMiB;
    const double largest = double(r.layers.largestBytes) / kMiB;
    const double sum = double(r.layers.bufferBytes) / kMiB;
    // In bands: a few MiB a writer. Whole layers (-bleed): at most one per
    // writer (one per core) and one more.
    const double limit = std::min(double(cores + 1) * largest, sum) + 32;
    // Shaped: bands too, and a clipping base's alpha, a byte a pixel, for
    // the layers clipped to it, at most one per writer and one more.
    const double shapedLimit = kBandedLimitMiB + std::min(double(cores + 1) * largest, sum) / 4;
    const double toHold = r.wall[kQuorvex] / r.wall[kHold];
    const double toStreamAll = r.wall[kQuorvex] / r.wall[kStreamAll];
    const double shapedCost = r.wall[kShaped] / r.wall[kQuorvex];
    const double canvasCost = r.wall[kCanvas] / r.wall[kQuorvex];  // 0: not run
    const double bleedCost = r.wall[kBleed] / r.wall[kQuorvex];
    const bool ok = peak <= kBandedLimitMiB && shapedPeak <= shapedLimit && wholePeak <= limit &&
                    toStreamAll <= kStreamTarget &&
                    shapedCost <= kShapedTarget &&
                    canvasCost <= kFramedTarget && bleedCost <= kFramedTarget &&
                    (r.holdTarget == 0 || toHold <= r.holdTarget);
    allMet = allMet && ok;
    char target[16] = "-";
    if (r.holdTarget > 0) std::snprintf(target, sizeof target, "%.2f", r.holdTarget);
    std::printf(
        "%-6s %8.3f %8.3f %8.3f %8.3f %7.3f %7s %7.3f %7.3f %7.3f %7.3f %8.3f %7.3f %7.3f %7.3f "
        "%7.1f %8.1f %8.1f %8.1f %8.1f %8.1f %4s\n",
        r.name.c_str(), r.wall[kQuorvex], r.wall[kHold], r.wall[kStream], r.wall[kStreamAll],
        toHold, target, r.wall[kQuorvex] / r.wall[kStream], toStreamAll, r.pairs,
        r.fastest[kQuorvex] / r.fastest[kStreamAll], r.wall[kShaped], shapedCost, canvasCost,
        bleedCost, peak, shapedPeak, shapedLimit, wholePeak, largest, limit, ok ? "yes" : "no");
  }
  std::printf("\n/hold, /stream, /strmN: quorvex's median over each floor's; pairs: the median\n"
              "of each round's quorvex / streamN; mins: fastest over fastest, against streamN.\n"
              "shaped: quorvex -masks -opacity -clip, /plain its median over quorvex's;\n"
              "/canvas, /bleed: quorvex -canvas and -bleed all over quorvex (0: not run).\n"
              "Targets, on the medians: /strmN at most %.2f, /hold at most the target shown,\n"
              "/plain at most %.2f, /canvas and /bleed at most %.2f; peak (of every run of\n"
              "quorvex and -canvas, which write layers in bands) at most %.0f MiB; shapedpk\n"
              "(-masks -opacity -clip) at most shplim, that and a clipping base's alpha (a\n"
              "quarter of its buffer) per core and one more; bleedpk (of -bleed all, which\n"
              "holds whole layers) at most limit = %d x largest layer buffer (at most their\n"
              "sum) + 32 MiB, one per core and one more. %s\n",
              kStreamTarget, kShapedTarget, kFramedTarget, kBandedLimitMiB, cores + 1,
              allMet ? "All targets met." : "Some targets not met.");
  return allRan ? 0 : 1;
}
