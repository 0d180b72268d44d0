#include "app/options.h"

#include <cstring>

namespace {

// Every option in one table: a switch sets its flag, an option with a file
// takes the next argument, whatever it looks like.
struct OptionEntry {
  const char* name;
  bool CommandLine::*flag;         // set by a switch
  std::string CommandLine::*file;  // taken by an option with a file
};

const OptionEntry kOptions[] = {
    {"-metatofn", &CommandLine::metatofn, nullptr},
    {"-layernum", &CommandLine::layernum, nullptr},
    {"-srgb", &CommandLine::srgb, nullptr},
    {"-manifest", nullptr, &CommandLine::manifestPath},
    {"-cmykprofile", nullptr, &CommandLine::cmykProfilePath},
};

// What stops the options with an action of its own.
struct StopEntry {
  const char* name;
  CommandAction action;
};

const StopEntry kStops[] = {
    {"-h", CommandAction::ShowUsage},
    {"-help", CommandAction::ShowUsage},
    {"--help", CommandAction::ShowUsage},
    {"--version", CommandAction::ShowVersion},
};

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  int next = 1;
  while (next < argc && argv[next][0] == '-' && argv[next][1] != '\0') {
    const char* arg = argv[next];
    if (std::strcmp(arg, "--") == 0) {
      ++next;
      break;
    }
    const OptionEntry* option = nullptr;
    for (const OptionEntry& entry : kOptions)
      if (std::strcmp(arg, entry.name) == 0) option = &entry;
    if (!option) {
      line.action = CommandAction::UnknownOption;
      for (const StopEntry& stop : kStops)
        if (std::strcmp(arg, stop.name) == 0) line.action = stop.action;
      if (line.action == CommandAction::UnknownOption) line.unknownOption = arg;
      return line;
    }
    if (option->flag) {
      line.*(option->flag) = true;
    } else {
      if (next + 1 >= argc || argv[next + 1][0] == '\0') {
        line.action = CommandAction::MissingValue;
        line.unknownOption = arg;
        return line;
      }
      line.*(option->file) = argv[++next];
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
