/*
 * Builds the JSON manifest of a run: the document's header, the colour profile applied, any load
 * error, and one object per layer joining its record to the LayerOutcome the run gathered. Layer
 * objects are made only when the document loaded fully, each with its parent group from
 * groupParents, which pairs divider records with later group records like brackets. Text from the
 * file goes through validUtf8, which keeps well-formed UTF-8 and puts U+FFFD in place of each
 * other byte.
 */
#include "app/manifest.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "app/layer_looks.h"

namespace {

using Json = nlohmann::ordered_json;

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Section types of the lsct block.
constexpr int32_t kOpenGroup = 1;
constexpr int32_t kClosedGroup = 2;
constexpr int32_t kGroupDivider = 3;

bool isGroupRecord(const LayerRecord& record) {
  return record.sectionType == kOpenGroup || record.sectionType == kClosedGroup;
}

Json colorModeOf(uint16_t mode) {
  static const char* const kNames[] = {"bitmap", "grayscale", "indexed", "rgb", "cmyk",
                                       nullptr,  nullptr,     "multichannel", "duotone", "lab"};
  // Modes outside the table or without a name there, such as 5 or 12, are written as their number;
  // 4 gives "cmyk".
  if (mode < sizeof kNames / sizeof kNames[0] && kNames[mode]) return kNames[mode];
  return mode;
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
  // Widened before subtracting, so right minus left is worked out in 64 bits; left 10 and right
  // 110 give a width of 100.
  object["width"] = int64_t(mask.right) - mask.left;
  object["height"] = int64_t(mask.bottom) - mask.top;
  object["defaultColour"] = mask.defaultColour;
  object["applied"] = outcome.maskApplied;
  return object;
}

// An empty text becomes null, so these fields never hold an empty string.
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(validUtf8(text)); }

Json layerObject(const PsdDocument& document, int index, int parent, const LayerOutcome& outcome) {
  const LayerRecord& record = *document.layerRecord(index);
  // A canvas-only document is described as the canvas: kind canvas, opacity 255, blend mode norm
  // and no clipping, whatever its record says.
  const bool canvas = document.isCanvasOnly();
  Json layer;
  layer["index"] = index;
  layer["name"] = record.hasUnicodeName ? record.unicodeName : validUtf8(record.storedName);
  // The name as the report and file names use it: at most its first 32 bytes.
  layer["storedName"] = validUtf8(copyLayerName(record.name).text);
  const char* kind = "layer";
  if (canvas) {
    kind = "canvas";
  } else if (isGroupRecord(record)) {
    kind = "group";
  } else if (record.sectionType == kGroupDivider) {
    kind = "groupDivider";
  }
  layer["kind"] = kind;
  layer["parent"] = parent >= 0 ? Json(parent) : Json(nullptr);
  layer["x"] = outcome.x;
  layer["y"] = outcome.y;
  layer["width"] = outcome.width;
  layer["height"] = outcome.height;
  layer["hidden"] = outcome.hidden;
  // The canvas has no record of its own: it is the document as shown.
  layer["opacity"] = canvas ? 255 : int(record.opacity);
  const char* key = record.blendModeKey;
  // A group's own section blend key, when present, replaces the record's; exactly four bytes are
  // taken.
  if (isGroupRecord(record) && record.hasSectionBlendKey) key = record.sectionBlendKey;
  layer["blendMode"] = canvas ? std::string("norm") : validUtf8(std::string(key, 4));
  layer["clipping"] = !canvas && record.clipping != 0;
  layer["mask"] = maskOf(record, outcome);
  layer["vectorMask"] = record.hasVectorMask;
  layer["effects"] = effectNames(record.effects);
  layer["notRendered"] = outcome.notRendered;
  layer["file"] = textOrNull(outcome.file);
  // Where the written image lies on the canvas, when there is one.
  const bool hasFile = !outcome.file.empty();
  layer["fileX"] = hasFile ? Json(outcome.fileRect.left) : Json(nullptr);
  layer["fileY"] = hasFile ? Json(outcome.fileRect.top) : Json(nullptr);
  layer["fileWidth"] = hasFile ? Json(outcome.fileRect.width) : Json(nullptr);
  layer["fileHeight"] = hasFile ? Json(outcome.fileRect.height) : Json(nullptr);
  layer["overwrittenBy"] = outcome.overwrittenBy >= 0 ? Json(outcome.overwrittenBy) : Json(nullptr);
  layer["status"] = outcomeStatusName(outcome.status);
  layer["reason"] = textOrNull(outcome.reason);
  return layer;
}

}  // namespace

std::string validUtf8(const std::string& bytes) {
  std::string out;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += char(lead);
      ++i;
      continue;
    }
    // The well-formed sequences: no overlong forms, no surrogates, nothing
    // past U+10FFFF.
    size_t length = 0;
    // The second byte's range rejects what the lead alone cannot: after E0 it must be A0 or above,
    // after ED 9F or below, after F0 90 or above, after F4 8F or below.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // A sequence cut off by the end of the text is invalid, so a lone trailing C3 gives one
    // replacement.
    bool valid = length > 0 && i + length <= n;
    if (valid) {
      const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
      valid = second >= low && second <= high;
      for (size_t k = 2; valid && k < length; ++k)
        valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      // Only the lead byte is replaced and the scan resumes at the next one: E0 80 80 turns into
      // three replacements, since each 80 alone is no lead.
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

// One pass pairs each group record with the innermost divider still open before it; a second walks
// the records in order with a stack of the groups entered. For a divider at 0, a layer at 1 and a
// group record at 2, the divider and the layer get parent 2 and the group record, popping itself
// first, gets -1.
std::vector<int> groupParents(const PsdDocument& document) {
  const int count = document.layerCount();
  // Dividers and group records pair up like brackets.
  std::vector<int> groupOfDivider(size_t(count), -1);
  std::vector<bool> paired(size_t(count), false);
  std::vector<int> open;
  for (int i = 0; i < count; ++i) {
    const LayerRecord& record = *document.layerRecord(i);
    if (record.sectionType == kGroupDivider) {
      open.push_back(i);
    } else if (isGroupRecord(record) && !open.empty()) {
      groupOfDivider[size_t(open.back())] = i;
      paired[size_t(i)] = true;
      open.pop_back();
    }
  }
  // Then each record's innermost open group, -1 for one without a record.
  std::vector<int> parents(size_t(count), -1);
  std::vector<int> groups;
  for (int i = 0; i < count; ++i) {
    const LayerRecord& record = *document.layerRecord(i);
    if (record.sectionType == kGroupDivider) {
      parents[size_t(i)] = groupOfDivider[size_t(i)];
      // An unpaired divider pushes -1, so records nested under it get no parent.
      groups.push_back(groupOfDivider[size_t(i)]);
      continue;
    }
    // A paired group record pops its own entry first, so its parent is the group around it, not
    // itself.
    if (isGroupRecord(record) && paired[size_t(i)] && !groups.empty()) groups.pop_back();
    parents[size_t(i)] = groups.empty() ? -1 : groups.back();
  }
  return parents;
}

std::string manifestText(const std::string& input, const PsdDocument& document,
                         const std::vector<LayerOutcome>& outcomes) {
  Json manifest;
  manifest["quorvex"] = "1.0";
  manifest["input"] = validUtf8(input);
  // A header is there to describe when the file was a Photoshop document.
  const LoadStatus status = document.loadStatus();
  // Unsupported still read a header, so its size, depth and mode are given; other failed statuses
  // give nulls.
  const bool hasHeader = status == LoadStatus::Ok || status == LoadStatus::Unsupported;
  manifest["width"] = hasHeader ? Json(document.width) : Json(nullptr);
  manifest["height"] = hasHeader ? Json(document.height) : Json(nullptr);
  manifest["depth"] = hasHeader ? Json(document.depth) : Json(nullptr);
  manifest["colorMode"] = hasHeader ? colorModeOf(document.colorMode) : Json(nullptr);
  manifest["colourProfile"] = colourProfileOf(document);
  manifest["error"] = status == LoadStatus::Ok ? Json(nullptr) : Json(validUtf8(document.loadErrorText()));
  Json layers = Json::array();
  if (status == LoadStatus::Ok) {
    const std::vector<int> parents = groupParents(document);
    for (int i = 0; i < document.layerCount(); ++i) {
      // A layer with no outcome gathered gets a default one, whose status is failed.
      const LayerOutcome outcome = size_t(i) < outcomes.size() ? outcomes[size_t(i)] : LayerOutcome();
      layers.push_back(layerObject(document, i, parents[size_t(i)], outcome));
    }
  }
  manifest["layers"] = std::move(layers);
  // Every text is valid UTF-8 by now; replace rather than throw regardless.
  return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
