/*
 * Turns a loaded document and the per-layer outcomes of its run into the JSON manifest. manifestOf
 * gathers the header (null unless loading got as far as a valid header), the applied colour
 * profile, the load error and, only for a fully loaded document, one object per layer built by
 * layerObject. manifestText serialises a single manifest, while ManifestOfDocuments collects
 * several under one "documents" array. The ordered_json type keeps keys in insertion order, so
 * each object prints its fields in the order they are assigned here.
 */
#include "cli/manifest.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "naming/valid_utf8.h"
#include "psd/colour_modes.h"
#include "psd/layer_effects.h"
#include "psd/layer_tree.h"

namespace {

using Json = nlohmann::ordered_json;

// A known colour mode is written as its key string; an unknown number is written as the bare
// number, so the value still appears.
Json colorModeOf(uint16_t number) {
  const ColourMode* mode = colourMode(number);
  if (mode) return mode->key;
  return number;
}

// The profile the colours were converted from and where it came from, or
// null when none was applied.
Json colourProfileOf(const PsdDocument& document) {
  const AppliedProfile& profile = document.appliedProfile();
  const char* source = nullptr;
  switch (profile.source) {
    case AppliedProfile::Source::kEmbedded: source = "embedded"; break;
    case AppliedProfile::Source::kOption: source = "option"; break;
    case AppliedProfile::Source::kSystem: source = "system"; break;
    // The only source without a profile gives JSON null for the whole field; every other source
    // gives an object.
    case AppliedProfile::Source::kNone: return nullptr;
  }
  Json object;
  object["description"] = validUtf8(profile.description);
  object["source"] = source;
  return object;
}

// The raster mask: its rectangle and default colour as applied (the real
// user mask's where that is the one), and whether this run applied it.
Json maskOf(const LayerRecord& record, const LayerOutcome& outcome) {
  if (!hasRasterMask(record)) return nullptr;
  const LayerMask& mask = record.mask;
  Json object;
  object["x"] = mask.left;
  object["y"] = mask.top;
  // The edges are widened to 64 bits before subtracting, so the difference cannot overflow even
  // when they lie far apart.
  object["width"] = int64_t(mask.right) - mask.left;
  object["height"] = int64_t(mask.bottom) - mask.top;
  object["defaultColour"] = mask.defaultColour;
  object["applied"] = outcome.maskApplied;
  return object;
}

// Empty text becomes null rather than "", so "file" and "reason" read as absent when the run left
// them unset.
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(validUtf8(text)); }

Json layerObject(const PsdDocument& document, int index, int parent, const LayerOutcome& outcome) {
  const LayerRecord& record = *document.layerRecord(index);
  const bool canvas = document.layersAreMergedImage();
  Json layer;
  layer["index"] = index;
  // The Unicode name is used as stored; only the fallback stored name is passed through validUtf8
  // here.
  layer["name"] = record.hasUnicodeName ? record.unicodeName : validUtf8(record.storedName);
  layer["storedName"] = validUtf8(copyLayerName(record.name).text);
  const char* kind = "layer";
  // The canvas check comes first, so for a document whose layers are the merged image, each entry
  // is "canvas" even if its record would otherwise count as a group or divider.
  if (canvas) {
    kind = "canvas";
  } else if (isGroupRecord(record)) {
    kind = "group";
  } else if (isGroupDivider(record)) {
    kind = "groupDivider";
  }
  layer["kind"] = kind;
  // A negative parent marks a top-level layer and is written as null.
  layer["parent"] = parent >= 0 ? Json(parent) : Json(nullptr);
  layer["x"] = outcome.x;
  layer["y"] = outcome.y;
  layer["width"] = outcome.width;
  layer["height"] = outcome.height;
  layer["hidden"] = outcome.hidden;
  // The canvas has no record of its own: it is the document as shown.
  layer["opacity"] = canvas ? 255 : int(record.opacity);
  layer["blendMode"] = canvas ? std::string("norm") : validUtf8(blendKeyOf(record));
  layer["clipping"] = !canvas && record.clipping != 0;
  layer["mask"] = maskOf(record, outcome);
  layer["vectorMask"] = record.hasVectorMask;
  layer["effects"] = effectNames(record.effects);
  layer["notRendered"] = outcome.notRendered;
  layer["file"] = textOrNull(outcome.file);
  // Where the written image lies on the canvas, when there is one.
  const bool hasFile = !outcome.file.empty();
  // The file rectangle can differ from the layer's x, y, width and height (for example under
  // framing options), so both are written; without a file all four are null.
  layer["fileX"] = hasFile ? Json(outcome.fileRect.left) : Json(nullptr);
  layer["fileY"] = hasFile ? Json(outcome.fileRect.top) : Json(nullptr);
  layer["fileWidth"] = hasFile ? Json(outcome.fileRect.width) : Json(nullptr);
  layer["fileHeight"] = hasFile ? Json(outcome.fileRect.height) : Json(nullptr);
  // A negative value means no later layer overwrote this file.
  layer["overwrittenBy"] = outcome.overwrittenBy >= 0 ? Json(outcome.overwrittenBy) : Json(nullptr);
  layer["status"] = outcomeStatusName(outcome.status);
  layer["reason"] = textOrNull(outcome.reason);
  return layer;
}

}  // namespace

namespace {

Json manifestOf(const std::string& input, const PsdDocument& document,
                const std::vector<LayerOutcome>& outcomes) {
  Json manifest;
  manifest["quorvex"] = "1.0";
  manifest["input"] = validUtf8(input);
  // A header is there to describe when the file was a Photoshop document.
  const LoadStatus status = document.loadStatus();
  // Unsupported still has a readable header, so its size, depth and mode are reported alongside
  // the error.
  const bool hasHeader = status == LoadStatus::Ok || status == LoadStatus::Unsupported;
  manifest["width"] = hasHeader ? Json(document.width) : Json(nullptr);
  manifest["height"] = hasHeader ? Json(document.height) : Json(nullptr);
  manifest["depth"] = hasHeader ? Json(document.depth) : Json(nullptr);
  manifest["colorMode"] = hasHeader ? colorModeOf(document.colorMode) : Json(nullptr);
  manifest["colourProfile"] = colourProfileOf(document);
  manifest["error"] = status == LoadStatus::Ok ? Json(nullptr) : Json(validUtf8(document.loadErrorText()));
  Json layers = Json::array();
  if (status == LoadStatus::Ok) {
    const std::vector<int> parents = groupParents(document.layerRecords());
    for (int i = 0; i < document.layerCount(); ++i) {
      // When there are fewer outcomes than layers, the missing ones are filled with a default
      // LayerOutcome instead of reading past the vector.
      const LayerOutcome outcome = size_t(i) < outcomes.size() ? outcomes[size_t(i)] : LayerOutcome();
      layers.push_back(layerObject(document, i, parents[size_t(i)], outcome));
    }
  }
  manifest["layers"] = std::move(layers);
  return manifest;
}

// Every text is valid UTF-8 by now; replace rather than throw regardless.
std::string textOf(const Json& manifest) {
  // Indent of 2 and no ASCII escaping; the replace handler substitutes bad bytes instead of
  // throwing, and a trailing newline ends the text.
  return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string manifestText(const std::string& input, const PsdDocument& document,
                         const std::vector<LayerOutcome>& outcomes) {
  return textOf(manifestOf(input, document, outcomes));
}

// Holding the JSON list behind this struct keeps the nlohmann type out of manifest.h.
struct ManifestOfDocuments::Documents {
  Json list = Json::array();
};

ManifestOfDocuments::ManifestOfDocuments() : documents_(std::make_unique<Documents>()) {}
// The destructor is defined here, where Documents is complete, as unique_ptr needs to destroy it.
ManifestOfDocuments::~ManifestOfDocuments() = default;

void ManifestOfDocuments::add(const std::string& input, const PsdDocument& document,
                              const std::vector<LayerOutcome>& outcomes) {
  documents_->list.push_back(manifestOf(input, document, outcomes));
}

// The list is copied into a fresh wrapper on each call, so text() can be called again after
// further add() calls.
std::string ManifestOfDocuments::text() const {
  Json manifest;
  manifest["quorvex"] = "1.0";
  manifest["documents"] = documents_->list;
  return textOf(manifest);
}
