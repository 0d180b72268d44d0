#include "cli/options.h"

#include <cstring>
#include <string>

#include "cli/ninja_dyndep.h"
#include "shape/alpha_bleed.h"

namespace {

// What an option with a number takes: a count from `least` to `most`, or
// the word, which stands for `wordValue`.
struct NumberRange {
  int least;
  int most;
  const char* word;
  int wordValue;
};

constexpr NumberRange kThreadCount = {1, kMaxThreads, nullptr, 0};
constexpr NumberRange kPixelCount = {0, kMaxFramePixels, nullptr, 0};
constexpr NumberRange kBleedRounds = {0, kMaxFramePixels, "all", kBleedEverywhere};

// Every option in one table: a switch sets its flag, an option with a file
// takes the next argument, whatever it looks like, and one with a number
// takes the next argument as a count in its range.
struct OptionEntry {
  const char* name;
  bool CommandLine::*flag;         // set by a switch
  std::string CommandLine::*file;  // taken by an option with a file
  int CommandLine::*number = nullptr;
  NumberRange range = kThreadCount;
};

const OptionEntry kOptions[] = {
    {"-metatofn", &CommandLine::metatofn, nullptr},
    {"-layernum", &CommandLine::layernum, nullptr},
    {"-srgb", &CommandLine::srgb, nullptr},
    {"-masks", &CommandLine::masks, nullptr},
    {"-opacity", &CommandLine::opacity, nullptr},
    {"-clip", &CommandLine::clip, nullptr},
    {"-visible", &CommandLine::visible, nullptr},
    {"-unique", &CommandLine::unique, nullptr},
    {"-utf8names", &CommandLine::utf8names, nullptr},
    {"-groups", &CommandLine::groups, nullptr},
    {"-manifest", nullptr, &CommandLine::manifestPath},
    {"-cmykprofile", nullptr, &CommandLine::cmykProfilePath},
    {"-list", &CommandLine::list, nullptr},
    {"-update", &CommandLine::update, nullptr},
    {"-dyndep", nullptr, &CommandLine::dyndepPath},
    {"-threads", nullptr, nullptr, &CommandLine::threads},
    {"-canvas", &CommandLine::canvas, nullptr},
    {"-trim", &CommandLine::trim, nullptr},
    {"-pad", nullptr, nullptr, &CommandLine::pad, kPixelCount},
    {"-bleed", nullptr, nullptr, &CommandLine::bleed, kBleedRounds},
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

// Digits only, no sign or spaces, within the range; or the range's word.
bool readCount(const char* text, const NumberRange& range, int* count) {
  if (range.word && std::strcmp(text, range.word) == 0) {
    *count = range.wordValue;
    return true;
  }
  long value = 0;
  if (*text == '\0') return false;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    if (value > range.most) return false;
  }
  if (value < range.least) return false;
  *count = int(value);
  return true;
}

std::string rangeText(const NumberRange& range) {
  std::string text = "a number from " + std::to_string(range.least) + " to " + std::to_string(range.most);
  if (range.word) text += std::string(" or '") + range.word + "'";
  return text;
}

CommandLine badUsage(CommandLine line, const std::string& why) {
  line.action = CommandAction::BadUsage;
  line.usageError = why;
  return line;
}

// What the options ask for together, once the whole line is read.
CommandLine checkCombination(const CommandLine& line) {
  if (!line.dyndepPath.empty()) {
    if (line.manifestPath.empty())
      return badUsage(line, "-dyndep needs -manifest: its statement is the manifest's");
    // The path itself may hold the line break, so it is not repeated.
    if (!ninjaCanName(line.manifestPath))
      return badUsage(line, "-dyndep: Ninja cannot name a manifest path holding '|' or a line break");
    if (!ninjaCanName(line.prefix))
      return badUsage(line, "-dyndep: Ninja cannot name files whose prefix holds '|' or a line break");
  }
  if (line.canvas && line.trim)
    return badUsage(line, "-canvas and -trim cannot be given together: a file is either the canvas or the trimmed layer");
  // One name a line, so a name must not break one.
  if (line.list && line.prefix.find('\n') != std::string::npos)
    return badUsage(line, "-list: a prefix holding a line break cannot be listed a name a line");
  return line;
}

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
    } else if (option->number) {
      if (next + 1 >= argc || !readCount(argv[next + 1], option->range, &(line.*(option->number))))
        return badUsage(line, std::string("option '") + arg + "' needs " + rangeText(option->range));
      ++next;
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
  return checkCombination(line);
}

NamingOptions CommandLine::naming() const {
  NamingOptions options;
  options.metatofn = metatofn;
  options.layernum = layernum;
  options.prefix = prefix;
  options.visibleOnly = visible;
  options.unique = unique;
  options.utf8Names = utf8names;
  options.groupFolders = groups;
  return options;
}

ShapeRequest CommandLine::shaping() const {
  ShapeRequest request;
  request.masks = masks;
  request.opacity = opacity;
  request.clip = clip;
  request.frame.mode = canvas ? FrameMode::kCanvas : trim ? FrameMode::kTrim : FrameMode::kLayer;
  request.frame.pad = pad;
  request.frame.bleedRounds = bleed == kBleedEverywhere ? kBleedAll : uint32_t(bleed);
  return request;
}

ColourOptions CommandLine::colour() const {
  ColourOptions options;
  options.cmykProfilePath = cmykProfilePath;
  options.convertToSrgb = srgb;
  return options;
}
