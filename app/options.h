// The command line: quorvex [-metatofn] [-layernum] [-manifest FILE]
//                           [-cmykprofile FILE] [-srgb] input.psd [prefix]
#pragma once

#include <string>

enum class CommandAction { Run, ShowUsage, ShowVersion, UnknownOption, MissingValue };

struct CommandLine {
  CommandAction action = CommandAction::ShowUsage;
  bool metatofn = false;
  bool layernum = false;
  std::string inputPath;
  std::string prefix;
  std::string manifestPath;   // empty: no manifest
  std::string cmykProfilePath;  // empty: the document's, else the system's
  bool srgb = false;  // RGB and gray converted from their embedded profile
  std::string unknownOption;  // with UnknownOption and MissingValue
};

// Options count only before the input path; arguments after the prefix are
// ignored. A lone "-" is a file name, and "--" ends the options.
CommandLine parseCommandLine(int argc, const char* const* argv);
