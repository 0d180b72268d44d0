/*
 * Copies well-formed UTF-8 sequences through and replaces each other byte with U+FFFD, one byte at
 * a time.
 */
#include "naming/valid_utf8.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string validUtf8(const std::string& bytes) {
  std::string out;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += char(lead);
      ++i;
      continue;
    }
    // The well-formed sequences: no overlong forms, no surrogates, nothing
    // past U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      // ED caps the second byte at 9F to exclude surrogates, and F4 caps it at 8F to stop at
      // U+10FFFF; E0 and F0 raise the floor against overlong forms.
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Checking the length first keeps bytes[i + 1] in range; the bytes E0 80 80 fail at the second
    // byte and yield three U+FFFD.
    bool valid = length > 0 && i + length <= n;
    if (valid) {
      const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
      valid = second >= low && second <= high;
      for (size_t k = 2; valid && k < length; ++k)
        valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}
