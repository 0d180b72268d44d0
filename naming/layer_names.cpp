/*
 * Turns a record's fixed name field into a cleaned ASCII name and builds the output file name from
 * it.
 */
#include "naming/layer_names.h"

#include <cstring>

NameCopy copyLayerName(const char* recordName) {
  NameCopy copy;
  // Copies exactly kNameCopyBytes bytes, so recordName must have that many readable; the added
  // terminator ends a name that fills all 32 bytes.
  std::memcpy(copy.text, recordName, kNameCopyBytes);
  copy.text[kNameCopyBytes] = '\0';
  return copy;
}

std::string cleanLayerName(const NameCopy& name) {
  std::string cleaned(name.text);
  for (char& c : cleaned) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Locale-free on purpose: bytes 0x80 and up are never letters here.
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                      (u >= '0' && u <= '9') || u == '-' || u == '_';
    if (!keep) c = '_';
  }
  return cleaned;
}

std::string buildOutputName(const NamingOptions& options, int index, int x, int y,
                            const std::string& cleanedName) {
  std::string name = options.prefix;
  if (options.metatofn) {
    // Prefix "p_", index 3, x 10, y 20 and name "bg" give "p_3-x10_y20_bg.tga"; -metatofn wins
    // over -layernum.
    name += std::to_string(index) + "-x" + std::to_string(x) + "_y" + std::to_string(y) + "_";
  } else if (options.layernum) {
    name += std::to_string(index) + "-";
  }
  name += cleanedName;
  name += ".tga";
  return name;
}
