/*
 * Parses the command line against a table of options whose rows point, by pointer to member, at
 * the CommandLine field each one sets. A single loop reads the options before the input: a switch
 * sets its flag, a number option reads a checked count, and a file option takes the next argument.
 * A name missing from the table is looked up among the stop entries, which end parsing at once.
 * The remaining arguments become the inputs (and, without -outdir, the prefix and ignored
 * arguments), and checkCombination then rejects conflicting options. The same table also feeds
 * isOptionName and optionHelp, and the naming, shaping and colour methods turn the parsed fields
 * into each stage's request.
 */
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

// Rows without a number also carry this range only to fill the field: parsing reads the range only
// when the row's number member is set.
constexpr NumberRange kThreadCount = {1, kMaxThreads, nullptr, 0};
constexpr NumberRange kPixelCount = {0, kMaxFramePixels, nullptr, 0};
// The word "all" yields kBleedEverywhere (-1), below `least`; readCount returns it before any
// range check, so the word alone reaches that value.
constexpr NumberRange kBleedRounds = {0, kMaxFramePixels, "all", kBleedEverywhere};

// The headings of -help, in its order.
constexpr const char* kNamesGroup = "Output names";
constexpr const char* kColourGroup = "Colour";
constexpr const char* kLookGroup = "As it looks";
constexpr const char* kFramingGroup = "Framing and names";
constexpr const char* kBuildGroup = "Build systems";

// Every option in one table: a switch sets its flag, an option with a file
// takes the next argument, whatever it looks like, and one with a number
// takes the next argument as a count in its range.
struct OptionEntry {
  const char* name;
  const char* group;
  const char* argument;  // as -help shows it; empty for a switch
  const char* help;
  // Each row sets exactly one of these three; parseCommandLine tests flag, then number, and treats
  // anything else as a file option.
  bool CommandLine::*flag;         // set by a switch
  std::string CommandLine::*file;  // taken by an option with a file
  int CommandLine::*number;
  NumberRange range;
};

// The lookup loop does not stop at the first match, so if a name appeared twice, the later row
// would win.
const OptionEntry kOptions[] = {
    {"-metatofn", kNamesGroup, "", "name files prefix + index + -xX_yY_ + name + .tga",
     &CommandLine::metatofn, nullptr, nullptr, kThreadCount},
    {"-layernum", kNamesGroup, "", "name files prefix + index + - + name + .tga",
     &CommandLine::layernum, nullptr, nullptr, kThreadCount},
    {"-outdir", kNamesGroup, "DIR",
     "every argument a document, its files in DIR/<its name>/",
     nullptr, &CommandLine::outdir, nullptr, kThreadCount},
    {"-cmykprofile", kColourGroup, "FILE",
     "the ICC profile for CMYK documents that embed none", nullptr,
     &CommandLine::cmykProfilePath, nullptr, kThreadCount},
    {"-srgb", kColourGroup, "", "RGB and gray from their embedded profile to sRGB",
     &CommandLine::srgb, nullptr, nullptr, kThreadCount},
    {"-masks", kLookGroup, "", "apply the layer's and its groups' raster masks to alpha",
     &CommandLine::masks, nullptr, nullptr, kThreadCount},
    {"-opacity", kLookGroup, "", "multiply alpha by opacity, fill and group opacities",
     &CommandLine::opacity, nullptr, nullptr, kThreadCount},
    {"-clip", kLookGroup, "", "clip a clipped layer's alpha to its clipping base",
     &CommandLine::clip, nullptr, nullptr, kThreadCount},
    {"-canvas", kFramingGroup, "", "every file the document's size, the layer at its place",
     &CommandLine::canvas, nullptr, nullptr, kThreadCount},
    {"-trim", kFramingGroup, "", "every file the smallest box around its visible pixels",
     &CommandLine::trim, nullptr, nullptr, kThreadCount},
    {"-pad", kFramingGroup, "N", "N (0 to 4096) transparent pixels on every side", nullptr, nullptr,
     &CommandLine::pad, kPixelCount},
    {"-bleed", kFramingGroup, "N|all",
     "colour transparent pixels within N of a visible one", nullptr, nullptr,
     &CommandLine::bleed, kBleedRounds},
    {"-visible", kFramingGroup, "", "write no hidden layer, nor any inside a hidden group",
     &CommandLine::visible, nullptr, nullptr, kThreadCount},
    {"-unique", kFramingGroup, "", "number a name an earlier layer has: _2, _3, ...",
     &CommandLine::unique, nullptr, nullptr, kThreadCount},
    {"-utf8names", kFramingGroup, "", "name files from the whole Unicode name",
     &CommandLine::utf8names, nullptr, nullptr, kThreadCount},
    {"-groups", kFramingGroup, "", "put files in folders named after their groups",
     &CommandLine::groups, nullptr, nullptr, kThreadCount},
    {"-manifest", kBuildGroup, "FILE",
     "describe the run in JSON (-: on standard output alone)",
     nullptr, &CommandLine::manifestPath, nullptr, kThreadCount},
    {"-list", kBuildGroup, "", "print the files a run would write, write nothing",
     &CommandLine::list, nullptr, nullptr, kThreadCount},
    {"-dyndep", kBuildGroup, "FILE", "a Ninja dyndep file of the layer files (needs -manifest)",
     nullptr, &CommandLine::dyndepPath, nullptr, kThreadCount},
    {"-update", kBuildGroup, "", "leave alone each file that already holds its bytes",
     &CommandLine::update, nullptr, nullptr, kThreadCount},
    {"-threads", kBuildGroup, "N", "at most N threads (1 to 1024; default: one per core)",
     nullptr, nullptr, &CommandLine::threads, kThreadCount},
    {"-quiet", kBuildGroup, "", "nothing on standard output; reasons on standard error",
     &CommandLine::quiet, nullptr, nullptr, kThreadCount},
};

// What stops the options with an action of its own.
struct StopEntry {
  const char* name;
  CommandAction action;
};

// These are tried only after the table misses, and a match returns at once, ignoring everything
// after it on the line.
const StopEntry kStops[] = {
    {"-h", CommandAction::ShowHelp},
    {"-help", CommandAction::ShowHelp},
    {"--help", CommandAction::ShowHelp},
    {"--version", CommandAction::ShowVersion},
};

// Digits only, no sign or spaces, within the range; or the range's word.
bool readCount(const char* text, const NumberRange& range, int* count) {
  // The word is checked before the digits. The value grows in a long and is tested against `most`
  // after each digit, so "99999999999" stops at "99999" without overflowing. A sign, a space or
  // empty text fails, and leading zeros are accepted ("007" reads as 7).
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
  // The lower bound is checked only at the end; for example "0" fails for -threads, whose least is
  // 1.
  if (value < range.least) return false;
  *count = int(value);
  return true;
}

std::string rangeText(const NumberRange& range) {
  std::string text = "a number from " + std::to_string(range.least) + " to " + std::to_string(range.most);
  // For kBleedRounds this gives "a number from 0 to 4096 or 'all'".
  if (range.word) text += std::string(" or '") + range.word + "'";
  return text;
}

// The line is taken by value, so the fields parsed so far stay set in the returned copy.
CommandLine badUsage(CommandLine line, const std::string& why) {
  line.action = CommandAction::BadUsage;
  line.usageError = why;
  return line;
}

// What the options ask for together, once the whole line is read.
CommandLine checkCombination(const CommandLine& line) {
  // Where the files go, as Ninja and -list must name them.
  const std::string& where = line.outdir.empty() ? line.prefix : line.outdir;
  // The checks run in order and the first failure is the one reported.
  if (!line.dyndepPath.empty()) {
    if (line.manifestPath.empty())
      return badUsage(line, "-dyndep needs -manifest: its statement is the manifest's");
    if (line.manifestPath == "-")
      return badUsage(line, "-dyndep needs a manifest file to name, not standard output");
    // The path itself may hold the line break, so it is not repeated.
    if (!ninjaCanName(line.manifestPath))
      return badUsage(line, "-dyndep: Ninja cannot name a manifest path holding '|' or a line break");
    if (!ninjaCanName(where))
      return badUsage(line, "-dyndep: Ninja cannot name files whose prefix holds '|' or a line break");
  }
  if (line.canvas && line.trim)
    return badUsage(line, "-canvas and -trim cannot be given together: a file is either the canvas or the trimmed layer");
  // One name a line, so a name must not break one.
  if (line.list && where.find('\n') != std::string::npos)
    return badUsage(line, "-list: a prefix holding a line break cannot be listed a name a line");
  // Each data stream counts once; for example -list together with -manifest - gives 2 and is
  // rejected, since both would share standard output.
  const int onStandardOutput =
      (line.list ? 1 : 0) + (line.manifestPath == "-" ? 1 : 0) + (line.dyndepPath == "-" ? 1 : 0);
  if (onStandardOutput > 1)
    return badUsage(line, "only one of -list, -manifest - and -dyndep - can write to standard output");
  return line;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  int next = 1;
  // A lone "-" does not start an option, so it ends the loop and is read as the input path.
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
      // Only a truly unknown name is recorded; a stop entry leaves unknownOption empty.
      if (line.action == CommandAction::UnknownOption) line.unknownOption = arg;
      return line;
    }
    if (option->flag) {
      line.*(option->flag) = true;
    } else if (option->number) {
      // The next argument must read as a count in range; a missing or bad one is BadUsage, whose
      // message names the range.
      if (next + 1 >= argc || !readCount(argv[next + 1], option->range, &(line.*(option->number))))
        return badUsage(line, std::string("option '") + arg + "' needs " + rangeText(option->range));
      ++next;
    } else {
      // An empty next argument counts as missing. Any other argument is taken as the file, even
      // one spelled like an option, such as "-list".
      if (next + 1 >= argc || argv[next + 1][0] == '\0') {
        line.action = CommandAction::MissingValue;
        line.unknownOption = arg;
        return line;
      }
      line.*(option->file) = argv[++next];
    }
    ++next;
  }
  // A bare command (argc of 1) shows usage and counts as success, while options with no input are
  // a usage error.
  if (next >= argc) {
    // Nothing at all is a question; options alone are a mistake.
    if (argc > 1) return badUsage(line, "no input document: give one after the options");
    line.action = CommandAction::ShowUsage;
    return line;
  }
  line.action = CommandAction::Run;
  // With -outdir there is no prefix, so every remaining argument is a document and none is
  // ignored.
  if (!line.outdir.empty()) {
    line.inputs.assign(argv + next, argv + argc);
    return checkCombination(line);
  }
  // Without -outdir the first argument is the input and the second the prefix; anything after them
  // goes to `ignored` for main to warn about.
  line.inputs.push_back(argv[next]);
  if (next + 1 < argc) line.prefix = argv[next + 1];
  if (next + 2 < argc) line.ignored.assign(argv + next + 2, argv + argc);
  return checkCombination(line);
}

bool isOptionName(const std::string& text) {
  for (const OptionEntry& entry : kOptions)
    if (text == entry.name) return true;
  for (const StopEntry& stop : kStops)
    if (text == stop.name) return true;
  // "--" counts too, so a prefix spelled "--" is also warned about.
  return text == "--";
}

std::vector<OptionHelp> optionHelp() {
  // Grouped in the order of the headings, each group in table order.
  static const char* const kGroups[] = {kNamesGroup, kColourGroup, kLookGroup, kFramingGroup,
                                        kBuildGroup};
  std::vector<OptionHelp> options;
  for (const char* group : kGroups)
    for (const OptionEntry& entry : kOptions)
      if (entry.group == group) options.push_back({group, entry.name, entry.argument, entry.help});
  return options;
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
  // Canvas is tested first, although checkCombination already rejects the two together.
  request.frame.mode = canvas ? FrameMode::kCanvas : trim ? FrameMode::kTrim : FrameMode::kLayer;
  request.frame.pad = pad;
  // Apart from the word, readCount limits bleed to 0..4096, so the unsigned cast always receives a
  // non-negative count.
  request.frame.bleedRounds = bleed == kBleedEverywhere ? kBleedAll : uint32_t(bleed);
  return request;
}

ColourOptions CommandLine::colour() const {
  ColourOptions options;
  options.cmykProfilePath = cmykProfilePath;
  options.convertToSrgb = srgb;
  return options;
}
