// The texts that say why a document is not read: a format version, colour
// mode or depth no writer makes, an input too large to read from a pipe.
#pragma once

#include <cstdint>
#include <string>

// Empty for the version, depth and colour mode this reader reads;
// otherwise what the document is and what is read instead.
std::string refusalReason(uint16_t version, uint16_t depth, uint16_t mode);

// "256 MiB", "4 GiB", or a count of bytes where neither is whole.
std::string sizeText(uint64_t bytes);

std::string notPsdText();
std::string streamTooLargeText(uint64_t limit);
