// Times many documents in one call (-outdir) against the README's recipe of
// one quorvex per document run side by side by xargs -P, on the public
// corpus and on 2,000 small documents (64 x 64, two layers each), which
// this program writes first. Prints medians and the recipe's time over
// the one call's; both must write the same files.
//
// Usage: quorvex_bench_outdir QUORVEX CORPUSDIR SCRATCHDIR RUNS
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "psd_builder.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void removeTree(const std::string& dir) {
  forEachFileIn(dir, [](const std::string&, const std::string& path, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
      removeTree(path);
    } else {
      unlink(path.c_str());
    }
  });
  rmdir(dir.c_str());
}

// Files below `dir`, counted.
size_t filesBelow(const std::string& dir) {
  size_t count = 0;
  forEachFileIn(dir, [&](const std::string&, const std::string& path, const struct stat& info) {
    count += S_ISDIR(info.st_mode) ? filesBelow(path) : 1;
  });
  return count;
}

// A document that fails fails both ways alike: the time counts all the same.
double timed(const std::vector<std::string>& args) {
  double wall = 0;
  rusage usage = {};
  runChild(args, &wall, &usage);
  return wall;
}

std::string cores() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return std::to_string(n > 0 ? n : 1);
}

// One row: the same documents both ways, `runs` rounds, interleaved.
bool compare(const std::string& what, const std::string& quorvex,
             const std::vector<std::string>& documents, const std::string& scratch, int runs) {
  const std::string out = scratch + "/out";
  // Reasons (a layer without a name, a document refused) both ways alike:
  // not printed.
  std::vector<std::string> oneCall = {"/bin/sh", "-c", "\"$0\" \"$@\" 2>/dev/null", quorvex,
                                      "-quiet", "-outdir", out};
  oneCall.insert(oneCall.end(), documents.begin(), documents.end());
  // The README's recipe, as a shell runs it.
  std::vector<std::string> recipe = {
      "/bin/sh", "-c",
      "printf '%s\\0' \"$@\" | xargs -0 -P " + cores() +
          " -I{} sh -c 'd=\"$0/$(basename \"$1\")\"; mkdir -p \"$d\" && \"$2\" -quiet "
          "-threads 1 \"$1\" \"$d/\" 2>/dev/null' " +
          out + " {} " + quorvex,
      "sh"};
  recipe.insert(recipe.end(), documents.begin(), documents.end());
  std::vector<double> one, many;
  size_t oneFiles = 0, manyFiles = 0;
  for (int r = 0; r < runs; ++r) {
    removeTree(out);
    one.push_back(timed(oneCall));
    oneFiles = filesBelow(out);
    removeTree(out);
    mkdir(out.c_str(), 0777);
    many.push_back(timed(recipe));
    manyFiles = filesBelow(out);
  }
  removeTree(out);
  if (oneFiles != manyFiles || oneFiles == 0) {
    std::fprintf(stderr, "%s: the one call wrote %zu files, the recipe %zu\n", what.c_str(),
                 oneFiles, manyFiles);
    return false;
  }
  const double a = median(one), b = median(many);
  std::printf("%-28s %6zu %8zu %9.3f %9.3f %7.2f\n", what.c_str(), documents.size(), oneFiles, a,
              b, b / a);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s QUORVEX CORPUSDIR SCRATCHDIR RUNS\n", argv[0]);
    return 2;
  }
  const std::string quorvex = argv[1], corpus = argv[2], scratch = argv[3];
  const int runs = std::atoi(argv[4]);
  if (runs < 1) return 2;
  removeTree(scratch);
  mkdir(scratch.c_str(), 0777);
  std::vector<std::string> corpusDocuments;
  forEachFileIn(corpus, [&](const std::string& name, const std::string& path, const struct stat&) {
    const std::string suffix = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if (suffix == ".psd" || suffix == ".psb") corpusDocuments.push_back(path);
  });
  std::sort(corpusDocuments.begin(), corpusDocuments.end());
  // Small documents: two layers of 64 x 64 each, of their own colours.
  const std::string small = scratch + "/small";
  mkdir(small.c_str(), 0777);
  std::vector<std::string> smallDocuments;
  for (int i = 0; i < 2000; ++i) {
    TestDocument doc;
    doc.width = doc.height = 64;
    const auto layer = [](const char* name, uint8_t red, uint8_t green) {
      return layerWith(64, 64, {rawChannel(0, filled(4096, red)), rawChannel(1, filled(4096, green)),
                                rawChannel(2, filled(4096, 7))},
                       name);
    };
    doc.layers = {layer("back", uint8_t(i), 0), layer("front", 0, uint8_t(i >> 8))};
    const std::string path = small + "/doc" + std::to_string(i) + ".psd";
    const Bytes bytes = doc.build();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
      return 1;
    smallDocuments.push_back(path);
  }
  std::printf("\nMany documents: one call with -outdir against one quorvex -threads 1 per\n"
              "document under xargs -P %s; wall-clock medians of %d rounds in seconds.\n\n"
              "%-28s %6s %8s %9s %9s %7s\n",
              cores().c_str(), runs, "documents", "count", "files", "-outdir", "xargs", "ratio");
  bool ok = compare("public corpus", quorvex, corpusDocuments, scratch, runs) &&
            compare("small (64 x 64, two layers)", quorvex, smallDocuments, scratch, runs);
  removeTree(scratch);
  return ok ? 0 : 1;
}
