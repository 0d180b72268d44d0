/*
 * Names each document's folder from its file name without extension, cleaned as layer names are.
 * Clashing stems take the whole file name, and names that still clash get _2, _3 in input order.
 */
#include "naming/document_folders.h"

#include <map>
#include <set>

#include "naming/unicode_names.h"
#include "naming/valid_utf8.h"

namespace {

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutExtension(const std::string& name) {
  // A leading dot is not an extension, so ".psd" stays whole.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// As a layer's name is cleaned, but whole: every byte that is not an ASCII
// letter, digit, '-' or '_' becomes '_'.
std::string asciiFolderName(const std::string& name) {
  std::string cleaned = name;
  for (char& c : cleaned) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                      (u >= '0' && u <= '9') || u == '-' || u == '_';
    if (!keep) c = '_';
  }
  // An empty name becomes "_".
  return cleaned.empty() ? "_" : cleaned;
}

std::string folderName(const std::string& name, bool utf8Names) {
  if (!utf8Names) return asciiFolderName(name);
  std::string cleaned;
  std::string reason;
  if (cleanUnicodeName(validUtf8(name), &cleaned, &reason)) return cleaned;
  // A name that Unicode cleaning refuses falls back to the ASCII form, so every document gets a
  // folder.
  return asciiFolderName(name);
}

}  // namespace

std::vector<std::string> documentFolders(const std::vector<std::string>& paths, bool utf8Names) {
  std::vector<std::string> folders;
  std::map<std::string, int> uses;
  for (const std::string& path : paths) {
    folders.push_back(folderName(withoutExtension(fileNameOf(path)), utf8Names));
    ++uses[folders.back()];
  }
  for (size_t i = 0; i < paths.size(); ++i)
    if (uses[folders[i]] > 1) folders[i] = folderName(fileNameOf(paths[i]), utf8Names);
  std::set<std::string> given;
  for (std::string& folder : folders) {
    std::string name = folder;
    // Two paths x/a.psd and y/a.psd give a_psd, then a_psd_2.
    for (int n = 2; !given.insert(name).second; ++n) name = folder + "_" + std::to_string(n);
    folder = name;
  }
  return folders;
}
