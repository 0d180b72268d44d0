/*
 * Builds each layer's shaping on the calling thread from the look plan and a ShapingState carried
 * from layer to layer. Because layers come in order, a group's mask is decoded for the first layer
 * that needs it and shared by the rest. A clipping base is remembered until a layer that is not
 * clipped follows.
 */
#include "pipeline/shaping_plan.h"

const char kMaskNotRead[] =
    "its channel could not be read (the records do not place the channels, or the mask passes "
    "the memory limit for a layer)";

// Layer `index`'s shaping, before it is decoded.
std::unique_ptr<LayerShaping> shapingFor(const PsdDocument& document, int index,
                                         const LookPlan& looks, LayerJob& job,
                                         ShapingState& state) {
  const LayerLook& look = looks.layers[size_t(index)];
  auto shaping = std::make_unique<LayerShaping>();
  for (int g : look.groupMasks) {
    auto held = state.groupMasks.find(g);
    if (held == state.groupMasks.end()) {
      // Read ahead from its place, on this thread, once for all its layers.
      MaskDecode decode;
      auto plane = std::make_shared<MaskPlane>();
      const bool read = document.planMask(g, looks.groupAreas[size_t(g)], &decode) &&
                        decode.run(plane.get());
      // A failed read is kept as null, so later layers of the group note the missing mask without
      // reading it again.
      held = state.groupMasks.emplace(g, read ? plane : nullptr).first;
    }
    if (!held->second) addNotRendered(job.notRendered, "mask");
    shaping->groupMasks.push_back(held->second);
    shaping->groupDensities.push_back(document.layerRecord(g)->mask.density);
  }
  shaping->opacities = look.opacities;
  if (look.clipBase >= 0) {
    shaping->clipBase = look.clipBase;
    // clipBy is set only when the remembered base is this layer's own base; otherwise it stays
    // empty while clipBase is still set.
    if (state.baseIndex == look.clipBase) shaping->clipBy = state.base;
  } else {
    // An unclipped layer ends the run of clipped layers, so the remembered base is dropped.
    state.base.reset();
    state.baseIndex = -1;
  }
  if (look.feedsClip) {
    // A new base starts for each layer that feeds a clip, sharing the state's plane pool. It
    // replaces any earlier base.
    state.base = std::make_shared<ClipAlpha>(state.planes);
    state.baseIndex = index;
    shaping->clipFor = state.base;
    shaping->ownOpacities = look.ownOpacities;
  }
  return shaping;
}
