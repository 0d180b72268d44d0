// Ninja dyndep files: what a build statement whose outputs are named by the
// document's content learns once the planning step has run.
//
//   ninja_dyndep_version = 1
//   build MANIFEST | FILE1 FILE2 ...: dyndep
//     restat = 1
//
// Paths are spelled as given (Ninja matches them as written), with '$',
// ':' and ' ' escaped as "$$", "$:" and "$ ".
#pragma once

#include <string>
#include <vector>

// False for a path Ninja has no way to write: one holding '|' or a line
// break (or a carriage return, which its lexer also stops at).
bool ninjaCanName(const std::string& path);

std::string ninjaEscaped(const std::string& path);

// The whole file: one statement for `manifest` with `files` as its implicit
// outputs, in the order given.
std::string dyndepText(const std::string& manifest, const std::vector<std::string>& files);
