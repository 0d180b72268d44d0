// -groups: each layer's file goes into the folders of its enclosing groups,
// outermost first, between the prefix's directory part and its file-name
// part: prefix "out/p_", group "G", layer "x" give "out/G/p_x.tga". Each
// folder name is one cleaned path component, so no name can lead outside
// the prefix's directory.
#pragma once

#include <string>
#include <vector>

struct GroupFolders {
  // For each record: "A/B/" for groups A holding B holding it; empty at the
  // top level.
  std::vector<std::string> path;
  // The path would pass the byte limit it was made with; it is then cut
  // short there, as no layer inside can be written.
  std::vector<bool> tooLong;
};

// `parents` as groupParents() gives them (a group's record comes after
// everything in it, so a parent's index is larger), `folderNames` each
// record's cleaned name, of which only the groups' are used.
GroupFolders groupFolders(const std::vector<int>& parents,
                          const std::vector<std::string>& folderNames, size_t limit);

// The prefix up to and including its last '/'; empty when it has none.
std::string prefixDirectory(const std::string& prefix);

// `prefix` with `folders` put after its directory part.
std::string prefixWithFolders(const std::string& prefix, const std::string& folders);
