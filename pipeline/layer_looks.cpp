/*
 * Builds one LayerLook per record from the layer records alone. Each layer walks its chain of
 * enclosing groups, innermost first, adding their masks and opacities. It records what the options
 * leave unrendered, in a fixed name order. For each group whose mask is applied, it also grows
 * that group's area to cover its layers.
 */
#include "pipeline/layer_looks.h"

#include <algorithm>
#include <cstring>

#include "naming/valid_utf8.h"
#include "psd/layer_effects.h"
#include "psd/layer_tree.h"

namespace {

// A mask the options would apply: there, on, and sharp.
bool appliableMask(const LayerRecord& record) {
  // A mask is only applied when it is present, enabled and unfeathered.
  return hasRasterMask(record) && !record.mask.disabled() && !record.mask.feathered;
}

// A feathered mask is never applied and is only reported.
bool featheredMask(const LayerRecord& record) {
  return hasRasterMask(record) && !record.mask.disabled() && record.mask.feathered;
}

// Normal and pass-through are what a layer file shows by itself.
bool rendersBlend(const std::string& key) { return key == "norm" || key == "pass"; }

// The order of manifest names: addNotRendered sorts by index here, and a name not listed ranks
// after all of them.
const char* const kNotRenderedOrder[] = {"mask",    "opacity",   "clipping",    "maskFeather",
                                         "vectorMask", "effects", "blendMode", "clipToGroup",
                                         "adjustment", "fillLayer"};

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  // The result separates names with commas, so {"a","b"} gives "a, b".
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The first layer seen for a group replaces the area outright; every later layer widens it to the
// union of the bounds.
void widen(DocumentArea& area, const LayerRecord& record, bool first) {
  const DocumentArea layer{record.left, record.top, record.right, record.bottom};
  if (first) {
    area = layer;
    return;
  }
  area.left = std::min(area.left, layer.left);
  area.top = std::min(area.top, layer.top);
  area.right = std::max(area.right, layer.right);
  area.bottom = std::max(area.bottom, layer.bottom);
}

bool hasArea(const LayerRecord& record) {
  // A record whose right is at most its left, or whose bottom is at most its top, has no pixels.
  return int64_t(record.right) > record.left && int64_t(record.bottom) > record.top;
}

// The line that names what a layer carries that no run renders.
std::string neverRenderedLine(const LayerRecord& record, bool fillWithoutPixels) {
  std::vector<std::string> parts;
  if (record.effects) parts.push_back("effects (" + joined(effectNames(record.effects)) + ")");
  const std::string blend = blendKeyOf(record);
  if (!rendersBlend(blend)) parts.push_back("blend mode '" + validUtf8(blend) + "'");
  if (record.isAdjustment) parts.push_back("its adjustment of the layers below");
  if (fillWithoutPixels) parts.push_back("its fill, which has no pixels");
  if (parts.empty()) return std::string();
  return "not rendered, in any mode: " + joined(parts);
}

}  // namespace

void addNotRendered(std::vector<std::string>& names, const std::string& name) {
  // Duplicate names are ignored.
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  auto rank = [](const std::string& n) {
    for (size_t i = 0; i < sizeof kNotRenderedOrder / sizeof kNotRenderedOrder[0]; ++i)
      if (n == kNotRenderedOrder[i]) return i;
    return sizeof kNotRenderedOrder / sizeof kNotRenderedOrder[0];
  };
  auto at = names.begin();
  while (at != names.end() && rank(*at) < rank(name)) ++at;
  names.insert(at, name);
}

LookPlan planLooks(const PsdDocument& document, const ShapeRequest& request) {
  LookPlan plan;
  const int count = document.layerCount();
  plan.layers.resize(size_t(count));
  plan.groupAreas.resize(size_t(count));
  // The canvas of a document without layers has no record of its own.
  if (document.layersAreMergedImage()) return plan;
  const std::vector<int> parents = groupParents(document.layerRecords());
  std::vector<bool> areaStarted(size_t(count), false);
  for (int i = 0; i < count; ++i) {
    const LayerRecord& record = *document.layerRecord(i);
    LayerLook& look = plan.layers[size_t(i)];
    // A divider gets a default look.
    if (isGroupDivider(record)) continue;
    const bool group = isGroupRecord(record);
    std::vector<int> groups;  // innermost first
    // The walk stops after `count` groups, so a parent chain that loops back on itself still ends.
    for (int g = parents[size_t(i)]; g >= 0 && groups.size() < size_t(count);
         g = parents[size_t(g)])
      groups.push_back(g);

    if (featheredMask(record)) {
      addNotRendered(look.notRendered, "maskFeather");
      if (request.masks)
        look.notes.push_back(
            "mask not applied: it is feathered, and quorvex does not render feathering");
    }
    if (record.hasVectorMask) {
      addNotRendered(look.notRendered, "vectorMask");
      if (request.masks) look.notes.push_back("vector mask not rendered (raster masks are)");
    }
    if (record.effects) addNotRendered(look.notRendered, "effects");
    if (!rendersBlend(blendKeyOf(record))) addNotRendered(look.notRendered, "blendMode");
    // A fill layer whose record has no area has nothing to write.
    const bool fillWithoutPixels = record.hasFillContent && !hasArea(record);
    if (!group) {
      if (record.isAdjustment) addNotRendered(look.notRendered, "adjustment");
      if (fillWithoutPixels) addNotRendered(look.notRendered, "fillLayer");
    }
    // Lines for standard error are only added when some shaping option was asked for.
    if (request.any()) {
      const std::string line = neverRenderedLine(record, !group && fillWithoutPixels);
      if (!line.empty()) look.notes.push_back(line);
    }
    bool masked = appliableMask(record);
    if (masked && request.masks) look.ownMask = true;
    // A group's own mask, opacity and clipping go to its layers.
    if (group) continue;

    for (int g : groups) {
      const LayerRecord& around = *document.layerRecord(g);
      if (featheredMask(around)) addNotRendered(look.notRendered, "maskFeather");
      if (around.hasVectorMask) addNotRendered(look.notRendered, "vectorMask");
      if (!appliableMask(around)) continue;
      masked = true;
      if (request.masks) look.groupMasks.push_back(g);
    }
    // "mask" is reported when the layer's own mask or any group mask would apply but masks were
    // not asked for.
    if (masked && !request.masks) addNotRendered(look.notRendered, "mask");

    // The factors are the layer's opacity and fill, then each enclosing group's opacity from the
    // innermost out. A value of 255 is skipped, so {255, 128, 200} gives opacities {128, 200}.
    std::vector<uint8_t> factors = {record.opacity, record.fillOpacity};
    for (int g : groups) factors.push_back(document.layerRecord(g)->opacity);
    for (size_t k = 0; k < factors.size(); ++k) {
      if (factors[k] == 255) continue;
      // Without -opacity, the first factor below 255 adds one "opacity" entry and stops, leaving
      // no opacities collected.
      if (!request.opacity) {
        addNotRendered(look.notRendered, "opacity");
        break;
      }
      look.opacities.push_back(factors[k]);
      // Only the first two factors, the layer's own opacity and fill, go to ownOpacities.
      if (k < 2) look.ownOpacities.push_back(factors[k]);
    }

    // Clipping to a group takes the place of a clipping base, which is then neither applied nor
    // reported.
    if (record.clipsToGroup) {
      addNotRendered(look.notRendered, "clipToGroup");
      if (request.clip)
        look.notes.push_back(
            "written unclipped: it is clipped to a group, and quorvex does not make a group's "
            "composite");
    } else if (record.clippingBase >= 0) {
      if (request.clip) {
        look.clipBase = record.clippingBase;
        // The base is marked so that its alpha is kept for the layers clipped to it.
        plan.layers[size_t(record.clippingBase)].feedsClip = true;
      } else {
        addNotRendered(look.notRendered, "clipping");
      }
    }

    // A layer with no area leaves every group area as it is.
    if (!hasArea(record)) continue;
    for (int g : look.groupMasks) {
      // `areaStarted` makes the first layer with area set the group's area.
      widen(plan.groupAreas[size_t(g)], record, !areaStarted[size_t(g)]);
      areaStarted[size_t(g)] = true;
    }
  }
  return plan;
}
