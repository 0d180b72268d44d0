// quorvex: writes every layer of a PSD document to its own 32-bit TGA file.
//
// Standard output carries the banner, the usage text, the load error and one
// line per layer, exactly as scripts expect them; every reason and warning
// goes to standard error. With -list it carries only the names of the files
// a run would write, one a line. Exit status: 0 done, 1 the document could
// not be loaded or a layer (or the manifest, or the dyndep file) could not be
// written, 2 a wrong option, 128 + the signal number when SIGINT, SIGTERM or
// SIGHUP ended the run.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/manifest.h"
#include "cli/ninja_dyndep.h"
#include "cli/options.h"
#include "cli/report_printer.h"
#include "cli/usage.h"
#include "naming/group_folders.h"
#include "output/file_output.h"
#include "output/interrupts.h"
#include "output/layer_writer.h"
#include "pipeline/cores.h"
#include "pipeline/run_plan.h"
#include "pipeline/stream_export.h"
#include "psd/psd_document.h"

namespace {

// Whole or not at all; with -update, left alone when its bytes would not
// change.
bool writeWhole(const CommandLine& line, const std::string& path, const std::string& text,
                const char* what) {
  std::string error;
  bool unchanged = false;
  const bool written =
      line.update ? updateFileWhole(path, text, &unchanged, &error) : writeFileWhole(path, text, &error);
  if (written) return true;
  std::fprintf(stderr, "quorvex: %s not written: %s\n", what, error.c_str());
  return false;
}

// The manifest goes where it was asked for.
bool writeManifest(const CommandLine& line, const PsdDocument& document,
                   const std::vector<LayerOutcome>& outcomes) {
  if (line.manifestPath.empty()) return true;
  return writeWhole(line, line.manifestPath, manifestText(line.inputPath, document, outcomes),
                    "manifest");
}

bool writeDyndep(const CommandLine& line, const std::vector<LayerOutcome>& outcomes) {
  if (line.dyndepPath.empty()) return true;
  return writeWhole(line, line.dyndepPath, dyndepText(line.manifestPath, filesOf(outcomes)),
                    "dyndep file");
}

// Threads beside the calling one that decode and write.
int writerThreads(const CommandLine& line) {
  return line.threads > 0 ? line.threads - 1 : availableCores();
}

// -list: the names on standard output, then the dyndep file, or else the
// manifest as the run would write it, its layers planned.
int listFiles(const CommandLine& line, PsdDocument& document, const NamingOptions& naming,
              const ShapeRequest& shaping) {
  const PlanSource source =
      filesDependOnPixels(naming, shaping) ? PlanSource::kPixels : PlanSource::kRecords;
  const std::vector<LayerOutcome> outcomes =
      planRun(document, naming, shaping, source, writerThreads(line));
  for (const std::string& file : filesOf(outcomes)) std::printf("%s\n", file.c_str());
  std::fflush(stdout);
  const bool written = line.dyndepPath.empty() ? writeManifest(line, document, outcomes)
                                               : writeDyndep(line, outcomes);
  return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = parseCommandLine(argc, argv);
  // What -list prints is for programs: names and nothing else.
  const bool talk = !line.list;
  if (talk) printBanner(stdout);
  switch (line.action) {
    case CommandAction::ShowUsage:
      printUsage(stdout);
      return 0;
    case CommandAction::ShowVersion:
      if (!talk) printBanner(stdout);
      return 0;
    case CommandAction::UnknownOption:
      std::fprintf(stderr, "quorvex: unknown option '%s'\n", line.unknownOption.c_str());
      if (talk) printUsage(stdout);
      return 2;
    case CommandAction::MissingValue:
      std::fprintf(stderr, "quorvex: option '%s' needs a file name\n", line.unknownOption.c_str());
      if (talk) printUsage(stdout);
      return 2;
    case CommandAction::BadUsage:
      std::fprintf(stderr, "quorvex: %s\n", line.usageError.c_str());
      if (talk) printUsage(stdout);
      return 2;
    case CommandAction::Run:
      break;
  }
  // Before any thread is started, so that none but the waiting one takes the
  // signals.
  catchInterrupts();

  // Layers are decoded, written and released one after another, so memory
  // holds the layers in flight, not the document.
  PsdDocument document;
  document.setColourOptions(line.colour());
  std::vector<LayerOutcome> outcomes;
  if (!document.open(line.inputPath.c_str())) {
    if (talk) std::printf("Error loading %s\n", line.inputPath.c_str());
    std::fprintf(stderr, "quorvex: %s: %s\n", line.inputPath.c_str(),
                 document.loadErrorText().c_str());
    // A planning step with -dyndep never writes the export's manifest.
    if (!line.list || line.dyndepPath.empty()) writeManifest(line, document, outcomes);
    return 1;
  }
  const NamingOptions naming = line.naming();
  const ShapeRequest shaping = line.shaping();
  if (line.list) return listFiles(line, document, naming, shaping);
  FileLayerWriter writer(line.update);
  // The prefix's own directory must be there, as without -groups.
  if (line.groups) writer.makeFoldersBelow(prefixDirectory(line.prefix));
  const bool wantOutcomes = !line.manifestPath.empty() || !line.dyndepPath.empty();
  ReportPrinter report(stdout, stderr, line.inputPath, wantOutcomes ? &outcomes : nullptr);
  const bool allWritten =
      streamLayers(document, naming, writer, writerThreads(line), report, shaping);
  // The manifest last: a build that waits for it finds everything else done.
  const bool dyndepWritten = writeDyndep(line, outcomes);
  const bool manifestWritten = writeManifest(line, document, outcomes);
  removeFoldersLeftEmpty();
  return allWritten && dyndepWritten && manifestWritten ? 0 : 1;
}
