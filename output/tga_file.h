// A layer's TGA file written whole from its pixels: out of sight until
// complete (file_output.h), or, for -update, compared with the file already
// there as it is encoded.
#pragma once

#include <cstdint>
#include <string>

#include "output/file_output.h"

// Writes the file so that no half-written file is ever left under `path`:
// out of sight until complete, then put in place (see file_output.h). On
// false, `error` says why and nothing new is left behind.
bool writeTgaFile(const std::string& path, int width, int height, const uint8_t* rgba,
                  std::string* error);

// The first half of writeTgaFile, for a caller that decides when each file
// is put in place (with PendingFile::commit): the whole file into `file`,
// made for `path`, which is removed when the write fails.
bool writeTgaPending(const std::string& path, int width, int height, const uint8_t* rgba,
                     PendingFile* file, std::string* error);

// The same for -update: the bytes are compared with the file already under
// `path` as they are encoded. When they all match, nothing is written and
// *unchanged is set; at the first difference `file` is made, what matched
// is copied into it from the old file and the rest is written as it comes.
bool writeTgaUpdating(const std::string& path, int width, int height, const uint8_t* rgba,
                      PendingFile* file, bool* unchanged, std::string* error);
