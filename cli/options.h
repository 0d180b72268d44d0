// The command line: quorvex [-metatofn] [-layernum] [-manifest FILE]
//                           [-cmykprofile FILE] [-srgb] [-list] [-dyndep FILE]
//                           [-update] [-threads N] [-masks] [-opacity] [-clip]
//                           [-canvas | -trim] [-pad N] [-bleed N|all]
//                           [-visible] [-unique] [-utf8names] [-groups]
//                           input.psd [prefix]
#pragma once

#include <string>

#include "naming/layer_names.h"
#include "pipeline/layer_looks.h"
#include "psd/read_options.h"

enum class CommandAction { Run, ShowUsage, ShowVersion, UnknownOption, MissingValue, BadUsage };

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
  std::string inputPath;
  std::string prefix;
  std::string manifestPath;   // empty: no manifest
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
  std::string unknownOption;  // with UnknownOption and MissingValue
  std::string usageError;     // with BadUsage: why, as one line

  // What the options ask of each room.
  NamingOptions naming() const;
  ShapeRequest shaping() const;
  ColourOptions colour() const;
};

// Options count only before the input path; arguments after the prefix are
// ignored. A lone "-" is a file name, and "--" ends the options.
CommandLine parseCommandLine(int argc, const char* const* argv);
