// Names and texts from a document as valid UTF-8, for file names, the
// manifest and the reasons: stored names are bytes in any encoding.
#pragma once

#include <string>

// Text as UTF-8 where each byte that is not part of a valid sequence is
// replaced by U+FFFD.
std::string validUtf8(const std::string& bytes);
