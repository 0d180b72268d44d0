// Unicode normalisation form C, so that a name typed on one system (which
// may store "é" as e + U+0301) names the same file as on another. The only
// file that sees utf8proc.
#pragma once

#include <string>

enum class NormalizeResult { kOk, kInvalid, kOutOfMemory };

// `utf8` in NFC into `normalized`; kInvalid when it is not valid UTF-8.
NormalizeResult normalizeNfc(const std::string& utf8, std::string* normalized);
