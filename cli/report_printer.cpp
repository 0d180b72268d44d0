/*
 * Reports a document's run as its layers finish. One line per layer goes to `out`, which may be
 * null to keep standard output silent, while every reason and warning goes to `err` with a
 * "quorvex:" prefix. Each outcome can also be gathered into a vector the caller supplies, which
 * the manifest later reads. Standard output is flushed at most once per kFlushEvery, so lines
 * appear during long runs without a flush for every layer.
 */
#include "cli/report_printer.h"

#include <utility>

ReportPrinter::ReportPrinter(std::FILE* out, std::FILE* err, std::string inputName,
                             std::vector<LayerOutcome>* outcomes)
    : out_(out), err_(err), inputName_(std::move(inputName)), outcomes_(outcomes) {}

void ReportPrinter::documentWarning(const std::string& warning) {
  std::fprintf(err_, "quorvex: %s: %s\n", inputName_.c_str(), warning.c_str());
}

void ReportPrinter::layerDone(const LayerOutcome& outcome) {
  const int i = outcome.index;
  const char* name = outcome.name.text;
  // Missing pixels give a FAILED line with no geometry, since none is known.
  if (out_ && outcome.pixelsMissing) {
    std::fprintf(out_, "Layer %i: FAILED (%s)\n", i, name);
  } else if (out_) {
    std::fprintf(out_, "Layer %i: \"%s\", width:%d, height:%d, x:%d, y:%d%s\n", i, name,
                 outcome.width, outcome.height, outcome.x, outcome.y,
                 outcome.hidden ? ", HIDDEN" : "");
  }
  const char* document = layerPrefix_.c_str();
  if (outcome.saysWhyNotWritten) {
    std::fprintf(err_, "quorvex: %slayer %d (\"%s\") not written: %s\n", document, i, name,
                 outcome.reason.c_str());
  }
  if (outcome.clippedSamples > 0) {
    std::fprintf(err_,
                 "quorvex: %slayer %d (\"%s\"): %llu colour samples above 1.0 clipped to 1.0 (an "
                 "8-bit TGA file cannot hold them)\n",
                 document, i, name, static_cast<unsigned long long>(outcome.clippedSamples));
  }
  if (outcome.unnamedDotFile) {
    std::fprintf(err_,
                 "quorvex: %slayer %d has no name: written as %s, which ls shows only with -a\n",
                 document, i, outcome.file.c_str());
  }
  if (outcome.overwrote >= 0) {
    std::fprintf(err_, "quorvex: %slayer %d (\"%s\") overwrote %s, written by layer %d\n",
                 document, i, name, outcome.file.c_str(), outcome.overwrote);
  }
  for (const std::string& note : outcome.notes)
    std::fprintf(err_, "quorvex: %slayer %d (\"%s\"): %s\n", document, i, name, note.c_str());
  // A null vector means no outcomes are gathered.
  if (outcomes_) collectOutcome(*outcomes_, outcome);
  const auto now = std::chrono::steady_clock::now();
  // lastFlush_ is updated only when a flush happens, so the interval is measured from the last
  // flush, not the last layer.
  if (out_ && now - lastFlush_ >= kFlushEvery) {
    std::fflush(out_);
    lastFlush_ = now;
  }
}

void ReportPrinter::heldFileNotPlaced(const std::string& error) {
  std::fprintf(err_, "quorvex: %s\n", error.c_str());
}

void ReportPrinter::inputChanged(const std::vector<int>& layers) {
  if (layers.empty()) {
    std::fprintf(err_,
                 "quorvex: %s changed while it was being read; no layer's pixels mix old and new "
                 "content\n",
                 inputName_.c_str());
    return;
  }
  // Runs of indices as ranges: a rewrite mid-run touches every layer after it.
  std::string list;
  // Consecutive indices collapse into ranges; for example 2, 3, 4, 7 prints as "2-4, 7".
  for (size_t i = 0; i < layers.size();) {
    size_t j = i;
    while (j + 1 < layers.size() && layers[j + 1] == layers[j] + 1) ++j;
    if (!list.empty()) list += ", ";
    list += std::to_string(layers[i]);
    if (j > i) list += "-" + std::to_string(layers[j]);
    i = j + 1;
  }
  // The wording depends on the number of indices, not of ranges: 5 and 6 print as "layers 5-6".
  const bool one = layers.size() == 1;
  std::fprintf(err_,
               "quorvex: %s changed while it was being read: %s %s may mix old and new content\n",
               inputName_.c_str(), one ? "layer" : "layers", list.c_str());
}
