#include "naming/group_folders.h"

GroupFolders groupFolders(const std::vector<int>& parents,
                          const std::vector<std::string>& folderNames, size_t limit) {
  const size_t count = parents.size();
  GroupFolders folders;
  folders.path.resize(count);
  folders.tooLong.resize(count, false);
  // From the last record back, so that every group's own path is known
  // before the records inside it ask for it; each path is built once.
  for (size_t i = count; i-- > 0;) {
    const int parent = parents[i];
    if (parent < 0 || size_t(parent) <= i || size_t(parent) >= count) continue;
    const size_t p = size_t(parent);
    if (folders.tooLong[p]) {
      folders.tooLong[i] = true;
      continue;
    }
    std::string path = folders.path[p];
    path += folderNames[p];
    path += '/';
    if (path.size() > limit) {
      folders.tooLong[i] = true;
      continue;
    }
    folders.path[i] = std::move(path);
  }
  return folders;
}

std::string prefixDirectory(const std::string& prefix) {
  const size_t slash = prefix.rfind('/');
  return slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
}

std::string prefixWithFolders(const std::string& prefix, const std::string& folders) {
  const std::string directory = prefixDirectory(prefix);
  return directory + folders + prefix.substr(directory.size());
}
