// quorvex: writes every layer of a PSD document to its own 32-bit TGA file.
//
// Standard output carries the banner, the usage text, the load error and one
// line per layer, exactly as scripts expect them; every reason and warning
// goes to standard error. Exit status: 0 done, 1 the document could not be
// loaded or a layer (or the manifest) could not be written, 2 a wrong option,
// 128 + the signal number when SIGINT, SIGTERM or SIGHUP ended the run.
#include <cstdio>
#include <string>
#include <vector>

#include "app/export_run.h"
#include "app/file_output.h"
#include "app/interrupts.h"
#include "app/layer_report.h"
#include "app/manifest.h"
#include "app/options.h"
#include "app/stream_export.h"
#include "app/usage.h"
#include "psd/psd_document.h"

namespace {

// The manifest goes where it was asked for, whole or not at all.
bool writeManifest(const CommandLine& line, const PsdDocument& document,
                   const std::vector<LayerOutcome>& outcomes) {
  if (line.manifestPath.empty()) return true;
  std::string error;
  if (writeFileWhole(line.manifestPath, manifestText(line.inputPath, document, outcomes), &error))
    return true;
  std::fprintf(stderr, "quorvex: manifest not written: %s\n", error.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  printBanner(stdout);
  const CommandLine line = parseCommandLine(argc, argv);
  switch (line.action) {
    case CommandAction::ShowUsage:
      printUsage(stdout);
      return 0;
    case CommandAction::ShowVersion:
      return 0;
    case CommandAction::UnknownOption:
      std::fprintf(stderr, "quorvex: unknown option '%s'\n", line.unknownOption.c_str());
      printUsage(stdout);
      return 2;
    case CommandAction::MissingValue:
      std::fprintf(stderr, "quorvex: option '%s' needs a file name\n", line.unknownOption.c_str());
      printUsage(stdout);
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
  ColourOptions colour;
  colour.cmykProfilePath = line.cmykProfilePath;
  colour.convertToSrgb = line.srgb;
  document.setColourOptions(colour);
  std::vector<LayerOutcome> outcomes;
  if (!document.open(line.inputPath.c_str())) {
    std::printf("Error loading %s\n", line.inputPath.c_str());
    std::fprintf(stderr, "quorvex: %s: %s\n", line.inputPath.c_str(),
                 document.loadErrorText().c_str());
    writeManifest(line, document, outcomes);
    return 1;
  }
  NamingOptions naming;
  naming.metatofn = line.metatofn;
  naming.layernum = line.layernum;
  naming.prefix = line.prefix;
  FileLayerWriter writer;
  const bool allWritten =
      streamLayers(document, naming, writer, availableCores(), stdout, stderr,
                   line.manifestPath.empty() ? nullptr : &outcomes, line.inputPath);
  const bool manifestWritten = writeManifest(line, document, outcomes);
  return allWritten && manifestWritten ? 0 : 1;
}
