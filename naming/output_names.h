// Which layers get a file, and the name of each: the selection and naming
// steps put together in this one place, in this order:
//   1. -visible: a hidden layer, or one inside a hidden group, is passed
//      over (its report line stays, its pixels are not decoded);
//   2. the name: the stored name's first 32 bytes cleaned to ASCII
//      (layer_names.h) or, with -utf8names, the whole Unicode name cleaned
//      (unicode_names.h);
//   3. -groups: the folders of its enclosing groups, each group's name
//      cleaned the same way, after the prefix's directory (group_folders.h);
//   4. the form: prefix, -metatofn or -layernum, name, ".tga";
//   5. -unique: a name an earlier layer was given is numbered
//      (unique_names.h); it is the whole path that must be new;
//   6. the whole path, folders included, at most kMaxOutputName bytes.
// Without the four options every name is exactly buildOutputName()'s.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "naming/group_folders.h"
#include "naming/layer_names.h"
#include "naming/unique_names.h"
#include "psd/psd_document.h"

struct LayerFileName {
  std::string path;     // the file to write; empty when there is none
  std::string refused;  // why a layer that should get a file cannot
};

class OutputNames {
 public:
  OutputNames(const PsdDocument& document, const NamingOptions& options);

  // Why layer `index` is passed over on request; empty when it is not.
  std::string skipReason(int index) const;
  // The file for layer `index` at x, y (the position -metatofn names). Ask
  // in index order, once for each layer that is to get a file: with
  // -unique or -groups the name is taken once given.
  LayerFileName fileOf(int index, int x, int y);
  // True when names hold the layer's position (-metatofn), which -trim
  // knows only once the pixels are read.
  bool namesHoldPositions() const { return options_.metatofn; }
  // The same name without taking it (so without -unique's number and the
  // check against earlier layers' folders), for a name made after the
  // pixels are read, on any thread: one that holds the layer's index and so
  // no other layer's.
  LayerFileName nameAt(int index, int x, int y) const;

 private:
  std::string nameOf(int index, std::string* reason) const;
  // Steps 2 to 4: the path before -unique, or why there is none.
  bool pathOf(int index, int x, int y, std::string* path, std::string* refused) const;
  bool folderIsAFile(const std::string& path, std::string* reason) const;
  void claim(const std::string& path);
  static std::string tooLongReason();

  const PsdDocument& document_;
  NamingOptions options_;
  size_t directoryBytes_ = 0;  // of the prefix
  // For each record, the nearest enclosing group that is hidden, and the
  // nearest whose name could not be made into a folder name; -1: none.
  std::vector<int> hiddenGroup_;
  std::vector<int> unnamedGroup_;
  std::vector<std::string> groupNameFailure_;  // by record, for unnamed groups
  GroupFolders folders_;
  UniqueNames used_;                      // files and folders given so far
  std::set<std::string> folderPaths_;     // the folders among them
};
