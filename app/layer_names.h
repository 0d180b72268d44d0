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

struct NamingOptions {
  bool metatofn = false;
  bool layernum = false;
  std::string prefix;
};

std::string buildOutputName(const NamingOptions& options, int index, int x, int y,
                            const std::string& cleanedName);
