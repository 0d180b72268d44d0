/*
 * Builds the one-line texts that say why a document is not read. refusalReason tests the version,
 * then whether the colour mode is known, then whether that mode reads the depth, and returns an
 * empty string only when all three pass. sizeText writes a byte count in the largest binary unit
 * that divides it whole, for the pipe or device limit text.
 */
#include "psd/refusals.h"

#include "psd/colour_modes.h"

namespace {

const char* const kWhatIsRead =
    "quorvex reads RGB, grayscale, CMYK, Lab, multichannel, duotone, indexed and bitmap documents";
const char* const kDepthsRead =
    "quorvex reads RGB and grayscale documents of 8, 16 or 32 bits per channel, CMYK, Lab and "
    "multichannel of 8 or 16, duotone and indexed documents of 8 and bitmap documents of 1";

// Singular only for a depth of 1: "1 bit", but "16 bits" or "0 bits".
std::string bitsText(uint16_t depth) {
  return std::to_string(depth) + (depth == 1 ? " bit" : " bits");
}

}  // namespace

// The checks run in this order, so a document with a bad version and a bad mode gets only the
// version text.
std::string refusalReason(uint16_t version, uint16_t depth, uint16_t mode) {
  if (version != 1 && version != 2) {
    return "format version " + std::to_string(version) +
           " is not supported: quorvex reads version 1 (PSD) and version 2 (the large document "
           "format, PSB)";
  }
  const ColourMode* colour = colourMode(mode);
  if (!colour) return "colour mode " + std::to_string(mode) + " is not a known colour mode: " + kWhatIsRead;
  if (colour->hasDepth(depth)) return std::string();
  return bitsText(depth) + " per channel is not supported for " + colour->name + " documents: " +
         kDepthsRead;
}

std::string sizeText(uint64_t bytes) {
  const uint64_t mebibyte = uint64_t{1} << 20;
  // For example, 4 << 30 gives "4 GiB"; 3 << 29 fails the GiB test and gives "1536 MiB"; 1000
  // gives "1000 bytes".
  if (bytes >= 1024 * mebibyte && bytes % (1024 * mebibyte) == 0)
    return std::to_string(bytes / (1024 * mebibyte)) + " GiB";
  if (bytes >= mebibyte && bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string notPsdText() { return "not a Photoshop document (no 8BPS signature)"; }

std::string streamTooLargeText(uint64_t limit) {
  return "not a regular file, and longer than the " + sizeText(limit) +
         " quorvex reads from a pipe or device; give the document as a file";
}
