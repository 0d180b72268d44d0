// What each layer gets of its look in the editor, decided from the records
// before any pixel is read: which masks, opacities and clipping base the
// options apply to it, what it carries that no run renders, and the lines
// that say so. The applying itself is shape/layer_shape.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psd/psd_document.h"
#include "shape/layer_frame.h"

// The options that change a layer's pixels.
struct ShapeRequest {
  bool masks = false;
  bool opacity = false;
  bool clip = false;
  FrameRequest frame;  // what each file is made of once alpha is shaped
  bool any() const { return masks || opacity || clip; }
};

struct LayerLook {
  bool ownMask = false;            // its own mask is applied (a group's: to its layers)
  std::vector<int> groupMasks;     // groups whose masks are applied, innermost out
  std::vector<uint8_t> opacities;  // factors in their order; none of them 255
  std::vector<uint8_t> ownOpacities;  // its opacity and fill alone, for a clipping base
  int clipBase = -1;               // the layer it is clipped to, when that is applied
  bool feedsClip = false;          // a later layer is clipped to this one
  std::vector<std::string> notes;  // lines for standard error, without the layer's name
  // What the editor shows that this run's file lacks, as the manifest
  // names them.
  std::vector<std::string> notRendered;
};

struct LookPlan {
  std::vector<LayerLook> layers;           // one per record
  std::vector<DocumentArea> groupAreas;    // by record: a group's layers together
};

LookPlan planLooks(const PsdDocument& document, const ShapeRequest& request);

// Adds `name` to a notRendered list, keeping the fixed order of the names.
void addNotRendered(std::vector<std::string>& names, const std::string& name);
