// -bleed: the colour of fully transparent pixels taken from their nearest
// visible neighbours, so that filtering and mipmapping do not pull a halo
// into an edge. Alpha never changes.
#pragma once

#include <cstdint>

// Every round spreads the filled pixels by one: a pixel with alpha 0 and
// at least one filled pixel among its 8 neighbours takes the mean of their
// red, green and blue, (sum + n / 2) / n for n filled neighbours, and
// counts as filled from the next round on. Pixels with alpha above 0 are
// filled from the start; pixels never reached keep their bytes. `rounds`
// 0 does nothing; kBleedAll goes on until nothing is left to reach.
// Work and memory grow with the pixels, not with the rounds. False when
// the memory for it cannot be had; the image may then be partly filled.
constexpr uint32_t kBleedAll = UINT32_MAX;
bool bleedColours(uint8_t* rgba, int64_t width, int64_t height, uint32_t rounds);
