/*
 * Picks the lowest free numbered form of a taken name; firstFree only chooses, and the caller
 * claims.
 */
#include "naming/unique_names.h"

namespace {

const char kExtension[] = ".tga";
constexpr size_t kExtensionBytes = sizeof kExtension - 1;

}  // namespace

std::string UniqueNames::firstFree(const std::string& name) {
  if (!taken(name)) return name;
  const size_t cut = name.size() >= kExtensionBytes ? name.size() - kExtensionBytes : name.size();
  const std::string stem = name.substr(0, cut);
  // emplace keeps an existing count, so a third "p_a.tga" starts after _2 and tries "p_a_3.tga".
  unsigned long& number = lastNumber_.emplace(name, 1).first->second;
  for (;;) {
    ++number;
    std::string candidate = stem + "_" + std::to_string(number) + kExtension;
    if (!taken(candidate)) return candidate;
  }
}
