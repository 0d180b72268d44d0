#include "cli/ninja_dyndep.h"

bool ninjaCanName(const std::string& path) {
  return path.find_first_of("|\n\r") == std::string::npos;
}

std::string ninjaEscaped(const std::string& path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (const char c : path) {
    if (c == '$' || c == ':' || c == ' ') escaped += '$';
    escaped += c;
  }
  return escaped;
}

std::string dyndepText(const std::string& manifest, const std::vector<std::string>& files) {
  std::string text = "ninja_dyndep_version = 1\nbuild " + ninjaEscaped(manifest);
  if (!files.empty()) text += " |";
  for (const std::string& file : files) text += " " + ninjaEscaped(file);
  // Files whose bytes did not change keep their time (-update), so what
  // depends on them is not rebuilt.
  text += ": dyndep\n  restat = 1\n";
  return text;
}
