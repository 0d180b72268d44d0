// quorvex: writes every layer of a PSD document to its own 32-bit TGA file.
//
// Standard output carries the banner, the usage text, the load error and one
// line per layer, exactly as scripts expect them; every reason and warning
// goes to standard error. With -list it carries only the names of the files
// a run would write, one a line; with -manifest - only the manifest; with
// -quiet nothing. Exit status: 0 done, 1 the document could not be loaded
// or a layer that should have been written (or the manifest, or the dyndep
// file) was not, 2 a wrong command line, 128 + the signal number when
// SIGINT, SIGTERM or SIGHUP ended the run.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli/document_runs.h"
#include "cli/options.h"
#include "cli/usage.h"
#include "output/interrupts.h"

namespace {

// Arguments that count for nothing, or for something else than they look,
// each said in a line: the run goes on as given.
void warnAboutArguments(const CommandLine& line) {
  if (!line.ignored.empty()) {
    std::string list;
    for (const std::string& argument : line.ignored) list += " '" + argument + "'";
    std::fprintf(stderr, "quorvex: ignored after the prefix:%s (options go before the input)\n",
                 list.c_str());
  }
  if (!line.outdir.empty() || line.prefix.empty()) return;
  if (isOptionName(line.prefix)) {
    std::fprintf(stderr,
                 "quorvex: the prefix '%s' is the name of an option, which counts only before "
                 "the input; it is taken as the prefix of every file name\n",
                 line.prefix.c_str());
    return;
  }
  struct stat info;
  if (line.prefix.back() != '/' && ::stat(line.prefix.c_str(), &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    std::fprintf(stderr,
                 "quorvex: the prefix '%s' is a folder, but without a '/' it is the start of "
                 "each file name: the files go beside it, as %sNAME.tga (give '%s/' to write "
                 "into it)\n",
                 line.prefix.c_str(), line.prefix.c_str(), line.prefix.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = parseCommandLine(argc, argv);
  // Standard output is for the report, unless it carries the data asked for
  // (names, the manifest, the dyndep file) or nothing at all is wanted.
  const bool dataOnStandardOutput =
      line.list || line.manifestPath == "-" || line.dyndepPath == "-";
  const bool talk = !dataOnStandardOutput && !line.quiet;
  switch (line.action) {
    case CommandAction::ShowUsage:
      printBanner(stdout);
      printUsage(stdout);
      return 0;
    case CommandAction::ShowHelp:
      printBanner(stdout);
      printHelp(stdout);
      return 0;
    case CommandAction::ShowVersion:
      printBanner(stdout);
      return 0;
    case CommandAction::UnknownOption:
      if (talk) printBanner(stdout);
      std::fprintf(stderr, "quorvex: unknown option '%s'\n", line.unknownOption.c_str());
      if (talk) printUsage(stdout);
      return 2;
    case CommandAction::MissingValue:
      if (talk) printBanner(stdout);
      std::fprintf(stderr, "quorvex: option '%s' needs a file name\n", line.unknownOption.c_str());
      if (talk) printUsage(stdout);
      return 2;
    case CommandAction::BadUsage:
      if (talk) printBanner(stdout);
      std::fprintf(stderr, "quorvex: %s\n", line.usageError.c_str());
      if (talk) printUsage(stdout);
      return 2;
    case CommandAction::Run:
      break;
  }
  if (talk) printBanner(stdout);
  warnAboutArguments(line);
  // Before any thread is started, so that none but the waiting one takes the
  // signals.
  catchInterrupts();
  return line.outdir.empty() ? runOneDocument(line, talk) : runManyDocuments(line, talk);
}
