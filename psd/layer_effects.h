// Which layer effects a record's blocks turn on. The effects come in two
// forms: the object-based one (lfx2, and lmfx where an effect is used more
// than once), a version word, a descriptor version and an action
// descriptor whose keys name the effects; and the older fixed one (lrFX),
// read only where no object-based block is there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psd/span_reader.h"

// LayerEffect bits from an lfx2 or lmfx block's data.
uint16_t objectEffects(SpanReader data);
// LayerEffect bits from an lrFX block's data.
uint16_t fixedEffects(SpanReader data);

// The names of the effects of LayerEffect bits, in their fixed order, as
// the manifest and the reasons give them.
std::vector<std::string> effectNames(uint16_t effects);
