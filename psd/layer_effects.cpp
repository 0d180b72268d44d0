// An action descriptor is a Unicode name, a class ID, a u32 count of items,
// then each item: a key (a u32 length and that many bytes, or a length of 0
// and four bytes), a four-letter type and the value. Values are walked
// through whatever their type, so that a key is found wherever it lies;
// the walk stops at the first value it cannot read, or past a depth no
// real document reaches.
#include "psd/layer_effects.h"

#include <cstring>
#include <string>

#include "psd/checked_size.h"
#include "psd/layer_record.h"

namespace {

constexpr int kMaxDepth = 32;

struct EffectKey {
  const char* key;
  uint16_t bit;
};

// The descriptor keys of the effects, single and repeated.
const EffectKey kEffectKeys[] = {
    {"DrSh", kDropShadow},       {"dropShadowMulti", kDropShadow},
    {"IrSh", kInnerShadow},      {"innerShadowMulti", kInnerShadow},
    {"OrGl", kOuterGlow},        {"IrGl", kInnerGlow},
    {"ebbl", kBevelEmboss},      {"ChFX", kSatin},
    {"SoFi", kColorOverlay},     {"solidFillMulti", kColorOverlay},
    {"GrFl", kGradientOverlay},  {"gradientFillMulti", kGradientOverlay},
    {"patternFill", kPatternOverlay}, {"FrFX", kStroke},
    {"frameFXMulti", kStroke},
};

uint16_t effectOfKey(const std::string& key) {
  for (const EffectKey& entry : kEffectKeys)
    if (key == entry.key) return entry.bit;
  return 0;
}

bool skip(SpanReader& in, uint64_t n) {
  if (in.remainingAt(in.tell()) < n) return false;
  in.skip(n);
  return true;
}

// A key or class ID: a length, then that many bytes, or four for 0.
bool readId(SpanReader& in, std::string* id) {
  if (in.remainingAt(in.tell()) < 4) return false;
  uint64_t length = in.readU32();
  if (length == 0) length = 4;
  if (in.remainingAt(in.tell()) < length) return false;
  id->clear();
  if (length > 64) return skip(in, length);  // no key of interest is this long
  char bytes[64];
  in.read(bytes, length);
  id->assign(bytes, size_t(length));
  return true;
}

bool skipUnicode(SpanReader& in) {
  if (in.remainingAt(in.tell()) < 4) return false;
  const uint64_t units = in.readU32();
  return skip(in, 2 * units);
}

// What the walk learns of one descriptor: whether it says it is enabled
// ("enab"), present ("present"), and for the effects object its master
// switch; with the effects found inside it.
struct Found {
  bool enabled = true;
  bool present = true;
  bool masterOn = true;
  uint16_t effects = 0;
};

bool readDescriptor(SpanReader& in, int depth, Found* found);

// One value of `type`; a descriptor found in it is walked for effects when
// `effect` says whose it is (0: not an effect).
bool readValue(SpanReader& in, const char type[4], int depth, uint16_t effect, Found* parent,
               const std::string& key) {
  auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
  if (is("Objc") || is("GlbO")) {
    Found inner;
    if (!readDescriptor(in, depth + 1, &inner)) return false;
    if (effect && inner.enabled && inner.present) parent->effects |= effect;
    parent->effects |= inner.effects;
    return true;
  }
  if (is("VlLs")) {
    if (in.remainingAt(in.tell()) < 4) return false;
    const uint64_t count = in.readU32();
    for (uint64_t i = 0; i < count; ++i) {
      if (in.remainingAt(in.tell()) < 4) return false;
      char itemType[4];
      in.read(itemType, 4);
      if (!readValue(in, itemType, depth, effect, parent, key)) return false;
    }
    return true;
  }
  if (is("bool")) {
    if (in.remainingAt(in.tell()) < 1) return false;
    const bool on = in.readU8() != 0;
    if (key == "enab") parent->enabled = on;
    if (key == "present") parent->present = on;
    if (key == "masterFXSwitch") parent->masterOn = on;
    return true;
  }
  if (is("doub")) return skip(in, 8);
  if (is("UntF")) return skip(in, 12);
  if (is("UnFl")) {
    if (!skip(in, 4) || in.remainingAt(in.tell()) < 4) return false;
    const uint64_t count = in.readU32();
    return skip(in, 8 * count);
  }
  if (is("long")) return skip(in, 4);
  if (is("comp")) return skip(in, 8);
  if (is("TEXT")) return skipUnicode(in);
  if (is("enum")) {
    std::string id;
    return readId(in, &id) && readId(in, &id);
  }
  if (is("type") || is("GlbC")) {
    std::string id;
    return skipUnicode(in) && readId(in, &id);
  }
  if (is("alis") || is("tdta") || is("Pth ")) {
    if (in.remainingAt(in.tell()) < 4) return false;
    return skip(in, in.readU32());
  }
  return false;  // a reference or an unknown type: the walk ends here
}

bool readDescriptor(SpanReader& in, int depth, Found* found) {
  if (depth > kMaxDepth) return false;
  std::string id;
  if (!skipUnicode(in) || !readId(in, &id)) return false;
  if (in.remainingAt(in.tell()) < 4) return false;
  const uint64_t count = in.readU32();
  for (uint64_t i = 0; i < count; ++i) {
    std::string key;
    if (!readId(in, &key) || in.remainingAt(in.tell()) < 4) return false;
    char type[4];
    in.read(type, 4);
    if (!readValue(in, type, depth, effectOfKey(key), found, key)) return false;
  }
  return true;
}

}  // namespace

uint16_t objectEffects(SpanReader data) {
  if (!skip(data, 8)) return 0;  // effects version, descriptor version
  Found top;
  readDescriptor(data, 0, &top);
  return top.masterOn ? top.effects : 0;
}

// A u16 version, a u16 count, then each effect: "8BIM", a key, a u32 size
// and its data, whose enabled byte lies at a place fixed by the key. The
// common state (cmnS) holds the switch of them all.
uint16_t fixedEffects(SpanReader data) {
  data.readU16();
  const uint32_t count = data.readU16();
  uint16_t effects = 0;
  bool allOn = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = data.tell();
    if (data.remainingAt(at) < 12) break;
    char signature[4], key[4];
    data.read(signature, 4);
    data.read(key, 4);
    const uint64_t size = data.readU32();
    const uint64_t start = data.tell();
    auto byteAt = [&data, start, size](uint64_t offset) -> int {
      if (offset >= size || data.remainingAt(start + offset) < 1) return -1;
      SpanReader peek = data;
      peek.seek(start + offset);
      return peek.readU8();
    };
    auto is = [&key](const char* name) { return std::memcmp(key, name, 4) == 0; };
    // Offsets of the enabled byte in each effect's data, after its size.
    if (is("cmnS")) {
      allOn = byteAt(4) == 1;
    } else if (is("dsdw") || is("isdw")) {
      if (byteAt(38) == 1) effects |= is("dsdw") ? kDropShadow : kInnerShadow;
    } else if (is("oglw") || is("iglw")) {
      if (byteAt(30) == 1) effects |= is("oglw") ? kOuterGlow : kInnerGlow;
    } else if (is("bevl")) {
      if (byteAt(55) == 1) effects |= kBevelEmboss;
    } else if (is("sofi")) {
      if (byteAt(23) == 1) effects |= kColorOverlay;
    }
    data.seek(checked::saturatingAdd(start, size));
  }
  return allOn ? effects : 0;
}

std::vector<std::string> effectNames(uint16_t effects) {
  static const char* const kNames[kLayerEffectCount] = {
      "dropShadow", "innerShadow", "outerGlow",      "innerGlow",      "bevelEmboss",
      "satin",      "colorOverlay", "gradientOverlay", "patternOverlay", "stroke"};
  std::vector<std::string> names;
  for (int bit = 0; bit < kLayerEffectCount; ++bit)
    if (effects & (1u << bit)) names.push_back(kNames[bit]);
  return names;
}
