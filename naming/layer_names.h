// Layer names as printed, and the output file names built from them.
#pragma once

#include <string>

// The report and the file name use at most the first 32 bytes of a name.
constexpr size_t kNameCopyBytes = 32;
// The longest output name written; longer ones are refused, never cut.
constexpr size_t kMaxOutputName = 259;

struct NameCopy {
  char text[kNameCopyBytes + 1] = {};
};

NameCopy copyLayerName(const char* recordName);

// Every byte but an ASCII letter, digit, '-' or '_' becomes '_'.
std::string cleanLayerName(const NameCopy& name);

// Which layers get a file, and the names they get (see output_names.h).
struct NamingOptions {
  bool metatofn = false;
  bool layernum = false;
  std::string prefix;
  bool visibleOnly = false;  // hidden layers, and those in hidden groups, passed over
  bool unique = false;       // no layer's file replaces another's
  bool utf8Names = false;    // names from the whole Unicode name
  bool groupFolders = false;  // files in folders named after their groups
};

std::string buildOutputName(const NamingOptions& options, int index, int x, int y,
                            const std::string& cleanedName);
