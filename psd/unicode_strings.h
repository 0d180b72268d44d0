// The format's Unicode strings (layer names, channel names): a u32 count
// of UTF-16 code units, big-endian, then the units.
#pragma once

#include <string>

#include "psd/span_reader.h"

// The string at the reader's place, as UTF-8. A surrogate without its other
// half becomes U+FFFD; trailing NULs, which writers add as terminators, are
// dropped. Units the data does not hold are not made up.
std::string readUnicodeString(SpanReader& in);
