// Output files that appear whole or not at all: written to a fresh
// temporary file beside the target, then renamed onto it once complete, so
// a failed write (full disk, missing directory) never leaves a short file
// and an existing file of that name stays as it was.
#pragma once

#include <string>

// A new temporary file in the directory of `path`, open for writing and
// ours alone; -1, with errno set, when it cannot be created.
int createTemporaryBeside(const std::string& path, std::string* temporaryPath);

// Renames the temporary file onto `path`; on failure removes it and says why.
bool commitTemporary(const std::string& temporaryPath, const std::string& path,
                     std::string* error);

// `bytes` as the whole of `path`, in that way.
bool writeFileWhole(const std::string& path, const std::string& bytes, std::string* error);

// "what path: reason", as the reasons on standard error read.
std::string describeFailure(const std::string& what, const std::string& path, int err);
