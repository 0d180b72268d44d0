// Where the reader departs from the naive reading of the format, on
// purpose: what real writers do, and what the editor itself reads. Each
// choice has a name here and is used by that name where it applies, so a
// reader of the code sees at once that a branch is a compatibility choice
// and why it is made.
#pragma once

#include <cstdint>

#include "psd/document_kind.h"

namespace quirk {

// Channels mapped by position (when the records' channel lengths do not
// add up to the data): a layer of exactly one channel more than its colours
// has its alpha first, as the editor writes it; any other count has the
// colours in order and no alpha.
inline bool alphaFirstByPosition(int colourChannels, int channelCount) {
  return channelCount == colourChannels + 1;
}

// The PackBits header 0x80 (-128) is a no-op: one byte passed over, no
// sample given, as Apple's PackBits and the editor read it.
constexpr uint8_t kPackBitsNoOp = 0x80;

// Layer mask data: writers put the parameters (density, feather) after
// the real user mask's fields where the data holds them (36 bytes or
// more), not where the format's description has them.
inline uint64_t maskParametersAt(uint64_t maskDataLength) {
  return maskDataLength >= 36 ? 36 : 18;
}

// Duotone is read as its gray channel: the inks in the colour mode data
// are not simulated, their format not being documented.
constexpr ColourModel kDuotoneModel = ColourModel::kGray;

// lsdk: the section block writers give groups nested deeply, in place of
// lsct; it holds the same fields and is read as one.
constexpr char kNestedSectionKey[] = "lsdk";

// Effects in the older fixed form (lrFX) count only where no object-based
// block (lfx2, lmfx) is there: writers add it beside the newer one, and it
// says less.
inline uint16_t layerEffects(bool objectBased, uint16_t objectEffects, uint16_t fixedEffects) {
  return objectBased ? objectEffects : fixedEffects;
}

// Lab is D50 by definition: an embedded profile (some writers embed an
// abstract "Lab identity") is not looked at.
constexpr bool kLabIgnoresItsProfile = true;

// A header cut off by the end of the file is not judged by its fields:
// what it lacks reads as zeros, and it loads as an empty canvas.
constexpr uint64_t kWholeHeaderBytes = 26;

// A negative layer count stands for its absolute value, and says the
// merged image's first extra channel is its transparency.
inline int32_t layerCountOf(int16_t stored) { return stored < 0 ? -int32_t(stored) : stored; }

}  // namespace quirk
