/*
 * Runs the steps in a fixed order on the NFC form. The cut comes before the trailing-dot step, so
 * a cut cannot leave a trailing dot or space, and the device check comes last, on the final stem.
 */
#include "naming/unicode_names.h"

#include <cstring>

#include "naming/unicode_normalization.h"

namespace {

void replaceForbidden(std::string& name) {
  for (char& c : name) {
    // Byte 0 is caught by the first test; the u != 0 guard keeps strchr from matching its own
    // terminator.
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes of multi-byte sequences are 0x80 and up, never among these.
    if (u < 0x20 || u == 0x7F || (u != 0 && std::strchr("/\\:*?\"<>|", c) != nullptr)) c = '_';
  }
}

// At most `limit` bytes, never ending inside a sequence.
void cutAtCodePoint(std::string& name, size_t limit) {
  if (name.size() <= limit) return;
  // name[end] exists because size > limit; with a 3-byte character at bytes 199 to 201 and a limit
  // of 200, end backs off to 199 and the character is dropped whole.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
}

void replaceTrailingDotsAndSpaces(std::string& name) {
  for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i)
    name[i - 1] = '_';
}

bool equalsIgnoringAsciiCase(const std::string& text, size_t length, const char* word) {
  if (std::strlen(word) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    // Only the name is uppercased, since the device words are already uppercase.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// Windows opens a device for these whatever follows the first dot.
void avoidDeviceName(std::string& name) {
  static const char* const kDevices[] = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  const size_t dot = name.find('.');
  const size_t stem = dot == std::string::npos ? name.size() : dot;
  for (const char* device : kDevices) {
    if (equalsIgnoringAsciiCase(name, stem, device)) {
      // "con.txt" becomes "con_.txt", and "COM1" becomes "COM1_".
      name.insert(stem, 1, '_');
      return;
    }
  }
}

}  // namespace

bool cleanUnicodeName(const std::string& utf8, std::string* cleaned, std::string* reason) {
  std::string name;
  // A normalisation failure returns with `cleaned` untouched.
  switch (normalizeNfc(utf8, &name)) {
    case NormalizeResult::kOk: break;
    case NormalizeResult::kInvalid:
      *reason = "its name is not valid UTF-8";
      return false;
    case NormalizeResult::kOutOfMemory:
      *reason = "out of memory for its name";
      return false;
  }
  replaceForbidden(name);
  cutAtCodePoint(name, kMaxUnicodeNameBytes);
  replaceTrailingDotsAndSpaces(name);
  if (name.empty() || name == "." || name == "..") name = "_";
  avoidDeviceName(name);
  *cleaned = std::move(name);
  return true;
}
