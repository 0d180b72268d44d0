/*
 * Decides for each layer whether it is skipped, what path it gets, or why it is refused. The
 * constructor precomputes, by record, the group folder paths and the nearest hidden and unnamed
 * enclosing groups. pathOf builds a path from the name, the group folders and the form. fileOf
 * adds the checks against paths already given and claims the result, while nameAt stops before
 * those checks and changes nothing.
 */
#include "naming/output_names.h"

#include "naming/unicode_names.h"
#include "naming/valid_utf8.h"
#include "psd/layer_tree.h"

namespace {

// The name the manifest gives a layer: its Unicode name, else the whole
// stored name, as UTF-8.
std::string wholeName(const LayerRecord& record) {
  return validUtf8(record.hasUnicodeName ? record.unicodeName : record.storedName);
}

std::string asciiName(const LayerRecord& record) {
  return cleanLayerName(copyLayerName(record.name));
}

}  // namespace

OutputNames::OutputNames(const PsdDocument& document, const NamingOptions& options)
    : document_(document),
      options_(options),
      directoryBytes_(prefixDirectory(options.prefix).size()) {
  // With neither option the per-record tables stay empty; skipReason and pathOf read them only
  // under the option that fills them.
  if (!options.visibleOnly && !options.groupFolders) return;
  const int count = document.layerCount();
  const std::vector<int> parents = groupParents(document.layerRecords());
  std::vector<std::string> folderNames(static_cast<size_t>(count));
  groupNameFailure_.resize(size_t(count));
  if (options.groupFolders) {
    // Only records that some record names as its parent are groups, and only their names become
    // folders.
    std::vector<bool> isParent(size_t(count), false);
    for (int parent : parents)
      if (parent >= 0 && parent < count) isParent[size_t(parent)] = true;
    for (int i = 0; i < count; ++i) {
      if (!isParent[size_t(i)]) continue;
      const LayerRecord& record = *document.layerRecord(i);
      std::string& name = folderNames[size_t(i)];
      if (!options.utf8Names) {
        name = asciiName(record);
      } else if (!cleanUnicodeName(wholeName(record), &name, &groupNameFailure_[size_t(i)])) {
        name.clear();
      }
      // An empty ASCII name becomes "_"; a failed Unicode name stays empty with its reason kept,
      // and the layers inside that group are refused instead.
      if (name.empty() && groupNameFailure_[size_t(i)].empty()) name = "_";
    }
    folders_ = groupFolders(parents, folderNames, kMaxOutputName);
  }
  // A group's record comes after everything in it, so going back from the
  // last record meets each group before what it holds.
  hiddenGroup_.assign(size_t(count), -1);
  unnamedGroup_.assign(size_t(count), -1);
  for (int i = count; i-- > 0;) {
    const int parent = parents[size_t(i)];
    // Skips top-level records (parent -1) and parent indexes that are not later records.
    if (parent <= i || parent >= count) continue;
    const size_t p = size_t(parent);
    // Each record takes its parent if that parent is hidden, else the parent's own nearest hidden
    // group, which is already set because the parent comes later.
    hiddenGroup_[size_t(i)] = document.isLayerHidden(parent) ? parent : hiddenGroup_[p];
    unnamedGroup_[size_t(i)] = !groupNameFailure_[p].empty() ? parent : unnamedGroup_[p];
  }
}

std::string OutputNames::skipReason(int index) const {
  if (!options_.visibleOnly) return std::string();
  if (document_.isLayerHidden(index)) return "hidden";
  const int group = hiddenGroup_[size_t(index)];
  if (group >= 0) return "inside hidden group " + std::to_string(group);
  return std::string();
}

std::string OutputNames::nameOf(int index, std::string* reason) const {
  const LayerRecord& record = *document_.layerRecord(index);
  if (!options_.utf8Names) return asciiName(record);
  std::string name;
  if (!cleanUnicodeName(wholeName(record), &name, reason)) return std::string();
  return name;
}

// A folder of `path` that is an earlier layer's file cannot be made.
bool OutputNames::folderIsAFile(const std::string& path, std::string* reason) const {
  // Starts after the prefix's directory, so only folders made for groups are checked: with prefix
  // "out/", an earlier file "out/x.tga" blocks a group folder "out/x.tga/".
  for (size_t slash = path.find('/', directoryBytes_); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (used_.taken(folder) && folderPaths_.count(folder) == 0) {
      *reason = "its folder " + folder + " is the file of an earlier layer";
      return true;
    }
  }
  return false;
}

void OutputNames::claim(const std::string& path) {
  if (!options_.unique && !options_.groupFolders) return;
  used_.claim(path);
  if (!options_.groupFolders) return;
  for (size_t slash = path.find('/', directoryBytes_); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    // Each group folder is recorded once, both as a folder and as a taken name, so a later file
    // with exactly that path is numbered under -unique and refused otherwise.
    if (folderPaths_.insert(folder).second) used_.claim(folder);
  }
}

bool OutputNames::pathOf(int index, int x, int y, std::string* path, std::string* refused) const {
  std::string reason;
  const std::string name = nameOf(index, &reason);
  // Under -utf8names a name that cannot be cleaned refuses the layer; ASCII names never fail.
  if (!reason.empty()) {
    *refused = reason;
    return false;
  }
  NamingOptions form = options_;
  if (options_.groupFolders) {
    const size_t i = size_t(index);
    const int unnamed = unnamedGroup_[i];
    if (unnamed >= 0) {
      *refused = "the name of its group " + std::to_string(unnamed) + ": " +
                 groupNameFailure_[size_t(unnamed)];
      return false;
    }
    if (folders_.tooLong[i]) {
      *refused = tooLongReason() + ": the folders of its groups alone are";
      return false;
    }
    // Prefix "out/p_" and folders "G/" give "out/G/p_", and so "out/G/p_x.tga" for layer x.
    form.prefix = prefixWithFolders(options_.prefix, folders_.path[i]);
  }
  *path = buildOutputName(form, index, x, y, name);
  return true;
}

std::string OutputNames::tooLongReason() {
  return "output name is longer than " + std::to_string(kMaxOutputName) + " characters";
}

LayerFileName OutputNames::nameAt(int index, int x, int y) const {
  LayerFileName file;
  std::string path;
  if (!pathOf(index, x, y, &path, &file.refused)) return file;
  if (path.size() > kMaxOutputName) {
    file.refused = tooLongReason() + ": " + path;
    return file;
  }
  file.path = std::move(path);
  return file;
}

LayerFileName OutputNames::fileOf(int index, int x, int y) {
  LayerFileName file;
  std::string path;
  if (!pathOf(index, x, y, &path, &file.refused)) return file;
  if (options_.groupFolders && folderIsAFile(path, &file.refused)) return file;
  if (options_.unique) {
    // Numbering comes before the length check, since the suffix can push a path past
    // kMaxOutputName.
    path = used_.firstFree(path);
  } else if (folderPaths_.count(path) != 0) {
    file.refused = path + " is a folder of earlier layers' files";
    return file;
  }
  if (path.size() > kMaxOutputName) {
    file.refused = tooLongReason() + ": " + path;
    return file;
  }
  // Claims only the path finally given, so refused layers take no name.
  claim(path);
  file.path = std::move(path);
  return file;
}
