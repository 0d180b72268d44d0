// The written image of a layer held whole, as -canvas, -trim, -pad and
// -bleed ask, in the layer's own buffer.
#pragma once

#include <cstdint>

#include "naming/output_names.h"
#include "pipeline/layer_job.h"
#include "shape/layer_frame.h"

// False when there is nothing to write (empty after trimming, no name, or
// no memory for the bleed: `job` says which).
bool frameLayer(LayerJob& job, const OutputNames& names, const FrameRequest& frame,
                uint8_t* rgba);
