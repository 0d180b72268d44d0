// The command line: quorvex [options] input.psd [prefix]
//                   or quorvex [options] -outdir DIR input.psd...
// Every option is a row of one table (options.cpp): its name, its
// argument, the field it sets and a line of help, read by one loop and
// printed by -help.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "naming/layer_names.h"
#include "pipeline/layer_looks.h"
#include "psd/read_options.h"

enum class CommandAction {
  Run,
  ShowUsage,  // no argument at all
  ShowHelp,   // -h, -help, --help
  ShowVersion,
  UnknownOption,
  MissingValue,
  BadUsage,
};

// -threads takes at most this many.
constexpr int kMaxThreads = 1024;
// -pad and -bleed take at most this many pixels.
constexpr int kMaxFramePixels = 4096;
// -bleed all.
constexpr int kBleedEverywhere = -1;

struct CommandLine {
  CommandAction action = CommandAction::ShowUsage;
  bool metatofn = false;
  bool layernum = false;
  // The documents: one, or with -outdir every argument after the options.
  std::vector<std::string> inputs;
  std::string prefix;
  std::string outdir;  // -outdir: each document's files in a folder of it
  // Arguments after the prefix, which count for nothing.
  std::vector<std::string> ignored;
  std::string manifestPath;   // empty: no manifest; "-": standard output
  std::string cmykProfilePath;  // empty: the document's, else the system's
  bool srgb = false;  // RGB and gray converted from their embedded profile
  bool list = false;    // print the files a run would write, write none
  bool update = false;  // leave files whose bytes would not change alone
  std::string dyndepPath;  // empty: no Ninja dyndep file
  int threads = 0;         // threads that decode and write; 0: one per core
  bool masks = false;    // layer and group masks applied to alpha
  bool opacity = false;  // opacity, fill and group opacities applied to alpha
  bool clip = false;     // clipped layers clipped to their base
  bool canvas = false;   // every file the document's size, the layer in its place
  bool trim = false;     // every file the smallest box around its visible pixels
  int pad = 0;           // transparent pixels around what is written
  int bleed = 0;         // rounds of colour bleed; kBleedEverywhere: until none is left
  bool visible = false;    // hidden layers, and those in hidden groups, not written
  bool unique = false;     // a name already written gets _2, _3, ...
  bool utf8names = false;  // names from the whole Unicode name
  bool groups = false;     // files in folders named after their groups
  bool quiet = false;      // nothing on standard output but the data asked for
  std::string unknownOption;  // with UnknownOption and MissingValue
  std::string usageError;     // with BadUsage: why, as one line

  // What the options ask of each room.
  NamingOptions naming() const;
  ShapeRequest shaping() const;
  ColourOptions colour() const;
};

// Options count only before the input path; arguments after the prefix are
// ignored (and listed in `ignored`). A lone "-" is a file name, and "--"
// ends the options.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Whether `text` is the name of an option (or of -h, --version and the
// like).
bool isOptionName(const std::string& text);

// One option as -help shows it.
struct OptionHelp {
  const char* group;     // the heading it is shown under
  const char* name;
  const char* argument;  // what it takes, or empty
  const char* help;      // one line
};
// Every option of the table, in the order -help shows them.
std::vector<OptionHelp> optionHelp();
