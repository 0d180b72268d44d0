// Names for files and folders from a layer's whole Unicode name (-utf8names),
// kept readable in any script yet safe on every common file system:
//   1. normalised to NFC;
//   2. control characters (U+0000-U+001F, U+007F) and / \ : * ? " < > |
//      become '_';
//   3. cut to at most kMaxUnicodeNameBytes at a code point boundary;
//   4. each trailing dot or space becomes '_' (Windows drops them);
//   5. an empty name, "." or ".." becomes "_";
//   6. a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any
//      case) as the part before the first dot gets '_' after that part.
// The result is one path component: it never holds '/', and is never "."
// or "..".
#pragma once

#include <string>

constexpr size_t kMaxUnicodeNameBytes = 200;

// `utf8` (valid UTF-8) cleaned as above into `cleaned`. False, with
// `reason`, when it cannot be normalised.
bool cleanUnicodeName(const std::string& utf8, std::string* cleaned, std::string* reason);
