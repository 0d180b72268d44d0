#include "app/options.h"

#include <cstring>

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  int next = 1;
  while (next < argc && argv[next][0] == '-' && argv[next][1] != '\0') {
    const char* arg = argv[next];
    if (std::strcmp(arg, "--") == 0) {
      ++next;
      break;
    }
    if (std::strcmp(arg, "-metatofn") == 0) {
      line.metatofn = true;
    } else if (std::strcmp(arg, "-layernum") == 0) {
      line.layernum = true;
    } else if (std::strcmp(arg, "-srgb") == 0) {
      line.srgb = true;
    } else if (std::strcmp(arg, "-manifest") == 0 || std::strcmp(arg, "-cmykprofile") == 0) {
      // Its file is the next argument, whatever it looks like.
      if (next + 1 >= argc || argv[next + 1][0] == '\0') {
        line.action = CommandAction::MissingValue;
        line.unknownOption = arg;
        return line;
      }
      (arg[1] == 'm' ? line.manifestPath : line.cmykProfilePath) = argv[++next];
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-help") == 0 ||
               std::strcmp(arg, "--help") == 0) {
      line.action = CommandAction::ShowUsage;
      return line;
    } else if (std::strcmp(arg, "--version") == 0) {
      line.action = CommandAction::ShowVersion;
      return line;
    } else {
      line.action = CommandAction::UnknownOption;
      line.unknownOption = arg;
      return line;
    }
    ++next;
  }
  if (next >= argc) {
    line.action = CommandAction::ShowUsage;
    return line;
  }
  line.action = CommandAction::Run;
  line.inputPath = argv[next];
  if (next + 1 < argc) line.prefix = argv[next + 1];
  return line;
}
