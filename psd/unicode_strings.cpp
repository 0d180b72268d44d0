/*
 * Turns a UTF-16 string into UTF-8, joining surrogate pairs where both halves are there, one code
 * point at a time through appendUtf8.
 */
#include "psd/unicode_strings.h"

namespace {

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string readUnicodeString(SpanReader& in) {
  const uint64_t units = in.readU32();
  // Caps the count by the bytes left: 1000 units with 6 bytes left reads 3.
  const uint64_t held = in.remainingAt(in.tell()) / 2;
  const uint64_t count = units < held ? units : held;
  std::string out;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t c = in.readU16();
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      // A copy of the reader peeks, so an unpaired high surrogate leaves the next unit unread;
      // D83D DE00 gives 0x1F600.
      SpanReader peek = in;
      const uint32_t low = peek.readU16();
      if (low >= 0xDC00 && low <= 0xDFFF) {
        in.readU16();
        ++i;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    appendUtf8(out, c);
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}
