// Times quorvex -update twice on each benchmark document: into an empty
// folder (every file written), then again (every file compared, none
// written), and prints the medians and second over first. The second run
// must leave every file as it was (time and inode), or the program fails.
//
// Usage: quorvex_bench_update QUORVEX DOCDIR SCRATCHDIR RUNS NAME...
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench_support.h"

namespace {

// Seconds the run took, or a negative number when it did not exit 0.
double timedRun(const std::vector<std::string>& args) {
  double wall = 0;
  rusage usage = {};
  return runChild(args, &wall, &usage) ? wall : -1;
}

using Identity = std::tuple<ino_t, long long, long long>;

// Each file's inode and modification time, by name; with `remove`, the
// files are removed.
std::map<std::string, Identity> filesIn(const std::string& dir, bool remove) {
  std::map<std::string, Identity> files;
  forEachFileIn(dir, [&](const std::string& name, const std::string& path, const struct stat& info) {
    files[name] = {info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    if (remove) unlink(path.c_str());
  });
  return files;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s QUORVEX DOCDIR SCRATCHDIR RUNS NAME...\n", argv[0]);
    return 2;
  }
  const std::string quorvex = argv[1], docs = argv[2], scratch = argv[3];
  const int runs = std::atoi(argv[4]);
  if (runs < 1) return 2;
  mkdir(scratch.c_str(), 0777);
  filesIn(scratch, true);
  std::printf("\n-update: first run into an empty folder, second run over its files;\n"
              "wall-clock medians of %d rounds in seconds.\n\n%-6s %8s %8s %8s\n",
              runs, "doc", "first", "second", "2nd/1st");
  bool ok = true;
  for (int i = 5; i < argc; ++i) {
    const std::string name = argv[i];
    const std::vector<std::string> args = {quorvex, "-update", docs + "/" + name + ".psd",
                                           scratch + "/"};
    std::vector<double> first, second;
    for (int r = 0; r < runs && ok; ++r) {
      filesIn(scratch, true);
      first.push_back(timedRun(args));
      const auto written = filesIn(scratch, false);
      second.push_back(timedRun(args));
      if (first.back() < 0 || second.back() < 0) {
        std::fprintf(stderr, "%s: quorvex failed\n", name.c_str());
        ok = false;
      } else if (filesIn(scratch, false) != written || written.empty()) {
        std::fprintf(stderr, "%s: the second run changed a file\n", name.c_str());
        ok = false;
      }
    }
    if (!ok) break;
    const double a = median(first), b = median(second);
    std::printf("%-6s %8.3f %8.3f %8.3f\n", name.c_str(), a, b, b / a);
  }
  filesIn(scratch, true);
  rmdir(scratch.c_str());
  return ok ? 0 : 1;
}
