#include "psd/colour_profiles.h"

#include <lcms2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// Relative colorimetric, black point compensation, and the exact pipeline:
// the precalculated one lcms2 makes by default is up to 20 levels off. No
// one-pixel memo inside the transform either, which changes no value: the
// transform is shared by the threads, and our own cache does that work.
constexpr cmsUInt32Number kFlags =
    cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;

std::string descriptionOf(cmsHPROFILE profile) {
  char text[256] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  text[sizeof text - 1] = '\0';
  // Some profiles end their description with spaces or a line feed.
  std::string description = text;
  while (!description.empty() && (description.back() == ' ' || description.back() == '\n' ||
                                  description.back() == '\r' || description.back() == '\t'))
    description.pop_back();
  return description;
}

// The whole file, or false when it cannot be read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  uint8_t chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    // A profile is at most a few MiB; a device that never ends is not one.
    if (bytes->size() > (uint64_t{64} << 20)) return false;
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  return !std::ferror(file.get());
}

// A CMYK profile from its bytes and a transform from it to sRGB; empty
// `error` on success.
Transform cmykTransform(const std::vector<uint8_t>& bytes, SampleBits bits, std::string* description,
                        std::string* error) {
  if (bytes.empty()) {
    *error = "it is empty";
    return Transform();
  }
  Profile cmyk(cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())));
  if (!cmyk) {
    *error = "LittleCMS cannot read it";
    return Transform();
  }
  *description = descriptionOf(cmyk.get());
  if (cmsGetColorSpace(cmyk.get()) != cmsSigCmykData) {
    *error = "it is not a CMYK profile";
    return Transform();
  }
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) {
    *error = "LittleCMS cannot make an sRGB profile";
    return Transform();
  }
  // The reversed formats take the stored, inverted samples as they are.
  const cmsUInt32Number input = bits == SampleBits::kSixteen ? TYPE_CMYK_16_REV : TYPE_CMYK_8_REV;
  Transform transform(cmsCreateTransform(cmyk.get(), input, srgb.get(), TYPE_RGB_8,
                                         INTENT_RELATIVE_COLORIMETRIC, kFlags));
  if (!transform) *error = "LittleCMS cannot convert from it to sRGB";
  return transform;
}

std::atomic<uint64_t> nextConverterId{1};

// Converted colours, one table per thread: a photograph repeats most of its
// colours, and the exact pipeline is slow. Direct-mapped by a hash of the
// stored samples; a miss is converted with the others of its segment in
// one call.
struct ColourCache {
  static constexpr int kBits = 16;
  static constexpr size_t kEntries = size_t{1} << kBits;

  // One entry in one place: a lookup touches one cache line. A colour met
  // again before its segment is converted waits for the first one's
  // conversion: its entry holds which miss that is instead of a colour.
  struct Entry {
    uint64_t key;
    uint8_t rgb[3];
    uint8_t state;
  };
  enum State : uint8_t { kEmpty, kFilled, kPending };

  uint64_t owner = 0;  // the converter whose colours these are
  std::vector<Entry> entries = std::vector<Entry>(kEntries);

  static size_t slotOf(uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits)); }
};

// Planes of stored samples (4 of CMYK, 3 of RGB, 1 of gray) through one
// transform, with the cache in front of it.
class ProfileConverter : public SegmentConverter {
 public:
  ProfileConverter(Transform transform, int planes, bool sixteen)
      : transform_(std::move(transform)), planes_(planes), sixteen_(sixteen), id_(nextConverterId++) {}

  void convert(const uint16_t* const planes[kPlaneCount], size_t n, uint8_t* red, uint8_t* green,
               uint8_t* blue) const override {
    // A waiting entry names its miss in 24 bits: longer runs go in parts.
    constexpr size_t kMost = size_t{1} << 24;
    if (n > kMost) {
      for (size_t at = 0; at < n; at += kMost) {
        const uint16_t* const part[kPlaneCount] = {planes[0] + at, planes[1] + at, planes[2] + at,
                                                   planes[3] + at};
        convert(part, n - at < kMost ? n - at : kMost, red + at, green + at, blue + at);
      }
      return;
    }
    thread_local ColourCache cache;
    thread_local std::vector<uint32_t> misses;
    thread_local std::vector<uint16_t> wideIn;
    thread_local std::vector<uint8_t> narrowIn;
    thread_local std::vector<uint8_t> out;
    thread_local std::vector<uint64_t> keys;
    thread_local std::vector<std::pair<uint32_t, uint32_t>> waiting;  // pixel, miss
    if (cache.owner != id_) {
      for (ColourCache::Entry& entry : cache.entries) entry.state = ColourCache::kEmpty;
      cache.owner = id_;
    }
    misses.clear();
    waiting.clear();
    wideIn.clear();
    narrowIn.clear();
    keys.resize(n);
    keysOf(planes, n, keys.data());
    // The table is larger than the processor's nearest caches: its entries
    // are asked for this far ahead, so that a lookup seldom waits for them.
    constexpr size_t kAhead = 48;
    ColourCache::Entry* entries = cache.entries.data();
    for (size_t i = 0; i < n && i < kAhead; ++i)
      __builtin_prefetch(&entries[ColourCache::slotOf(keys[i])]);
    // The colour before is the likeliest repeat: neighbours share colours.
    uint64_t lastKey = 0;
    bool lastHit = false;
    uint8_t lastRgb[3] = {};
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n && keys[i + kAhead] != keys[i + kAhead - 1])
        __builtin_prefetch(&entries[ColourCache::slotOf(keys[i + kAhead])]);
      const uint64_t key = keys[i];
      if (lastHit && key == lastKey) {
        red[i] = lastRgb[0];
        green[i] = lastRgb[1];
        blue[i] = lastRgb[2];
        continue;
      }
      ColourCache::Entry& entry = entries[ColourCache::slotOf(key)];
      lastKey = key;
      lastHit = entry.state == ColourCache::kFilled && entry.key == key;
      if (lastHit) {
        std::memcpy(lastRgb, entry.rgb, 3);
        red[i] = lastRgb[0];
        green[i] = lastRgb[1];
        blue[i] = lastRgb[2];
        continue;
      }
      if (entry.state == ColourCache::kPending && entry.key == key) {
        waiting.emplace_back(uint32_t(i), missOf(entry));
        continue;
      }
      entry.key = key;
      entry.state = ColourCache::kPending;
      setMiss(entry, uint32_t(misses.size()));
      misses.push_back(uint32_t(i));
      for (int k = 0; k < planes_; ++k) {
        if (sixteen_) {
          wideIn.push_back(planes[k][i]);
        } else {
          narrowIn.push_back(uint8_t(planes[k][i]));
        }
      }
    }
    if (misses.empty()) return;
    out.resize(3 * misses.size());
    const void* input = sixteen_ ? static_cast<const void*>(wideIn.data()) : narrowIn.data();
    cmsDoTransform(transform_.get(), input, out.data(), cmsUInt32Number(misses.size()));
    for (size_t m = 0; m < misses.size(); ++m) {
      const size_t i = misses[m];
      red[i] = out[3 * m];
      green[i] = out[3 * m + 1];
      blue[i] = out[3 * m + 2];
      // The last miss of each entry's colour fills it: the table ends
      // with no entry waiting.
      const uint64_t key = keys[i];
      ColourCache::Entry& entry = cache.entries[ColourCache::slotOf(key)];
      entry.key = key;
      entry.state = ColourCache::kFilled;
      std::memcpy(entry.rgb, &out[3 * m], 3);
    }
    for (const auto& pixel : waiting) {
      const uint8_t* rgb = &out[3 * size_t(pixel.second)];
      red[pixel.first] = rgb[0];
      green[pixel.first] = rgb[1];
      blue[pixel.first] = rgb[2];
    }
  }

 private:
  // A waiting entry's miss, in its colour's three bytes.
  static uint32_t missOf(const ColourCache::Entry& entry) {
    return uint32_t(entry.rgb[0]) << 16 | uint32_t(entry.rgb[1]) << 8 | entry.rgb[2];
  }
  static void setMiss(ColourCache::Entry& entry, uint32_t miss) {
    entry.rgb[0] = uint8_t(miss >> 16);
    entry.rgb[1] = uint8_t(miss >> 8);
    entry.rgb[2] = uint8_t(miss);
  }

  // Every sample of each pixel, whole: 4 x 16 bits fit a key exactly. A
  // loop for each count of planes, so that each is one vector loop.
  void keysOf(const uint16_t* const planes[kPlaneCount], size_t n, uint64_t* keys) const {
    const int shift = sixteen_ ? 16 : 8;
    const uint16_t* p0 = planes[0];
    const uint16_t* p1 = planes[1];
    const uint16_t* p2 = planes[2];
    const uint16_t* p3 = planes[3];
    switch (planes_) {
      case 4:
        for (size_t i = 0; i < n; ++i)
          keys[i] = ((uint64_t(p0[i]) << shift | p1[i]) << shift | p2[i]) << shift | p3[i];
        break;
      case 3:
        for (size_t i = 0; i < n; ++i) keys[i] = (uint64_t(p0[i]) << shift | p1[i]) << shift | p2[i];
        break;
      default:
        for (size_t i = 0; i < n; ++i) keys[i] = p0[i];
        break;
    }
  }

  Transform transform_;
  int planes_;
  bool sixteen_;
  uint64_t id_;
};

}  // namespace

ColourConversion cmykToSrgb(const std::vector<uint8_t>& embedded, const std::string& optionPath,
                            const std::string& systemPath, SampleBits bits) {
  ColourConversion result;
  const bool sixteen = bits == SampleBits::kSixteen;
  std::string description;
  std::string why;
  if (!embedded.empty()) {
    Transform transform = cmykTransform(embedded, bits, &description, &why);
    if (transform) {
      result.converter = std::make_shared<ProfileConverter>(std::move(transform), 4, sixteen);
      result.source = AppliedProfile::Source::kEmbedded;
      result.description = description;
      return result;
    }
    result.warning = "its embedded colour profile" +
                     (description.empty() ? std::string() : " \"" + description + "\"") +
                     " cannot be used (" + why + ")";
  }
  // The option's file, when one is given, is the one asked for: it does not
  // fall back to the system's.
  const bool fromOption = !optionPath.empty();
  const std::string& path = fromOption ? optionPath : systemPath;
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, &bytes)) {
    result.error = fromOption
                       ? "the CMYK profile " + path + " given with -cmykprofile cannot be read"
                       : "a CMYK document without a usable embedded colour profile needs one: give "
                         "it with -cmykprofile FILE (or install libgs-common for " +
                             path + ")";
    return result;
  }
  description.clear();
  Transform transform = cmykTransform(bytes, bits, &description, &why);
  if (!transform) {
    result.error = "the CMYK profile " + path +
                   (fromOption ? " given with -cmykprofile cannot be used (" + why + ")"
                               : " cannot be used (" + why + "); give one with -cmykprofile FILE");
    return result;
  }
  result.converter = std::make_shared<ProfileConverter>(std::move(transform), 4, sixteen);
  result.source = fromOption ? AppliedProfile::Source::kOption : AppliedProfile::Source::kSystem;
  result.description = description;
  return result;
}

ColourConversion embeddedToSrgb(const std::vector<uint8_t>& embedded, bool gray, SampleBits bits) {
  ColourConversion result;
  if (embedded.empty()) return result;
  Profile source(cmsOpenProfileFromMem(embedded.data(), cmsUInt32Number(embedded.size())));
  if (!source) {
    result.error = "its embedded colour profile cannot be read by LittleCMS; written as stored";
    return result;
  }
  const std::string description = descriptionOf(source.get());
  const cmsColorSpaceSignature space = gray ? cmsSigGrayData : cmsSigRgbData;
  // Already sRGB, by the name every sRGB profile carries (but a linear one):
  // nothing to do, and a conversion could only round.
  const bool isSrgb = description.find("sRGB") != std::string::npos &&
                      description.find("inear") == std::string::npos;
  if (cmsGetColorSpace(source.get()) != space || isSrgb) return result;
  Profile srgb(cmsCreate_sRGBProfile());
  const bool sixteen = bits == SampleBits::kSixteen;
  const cmsUInt32Number input = gray ? (sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8)
                                     : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
  Transform transform(srgb ? cmsCreateTransform(source.get(), input, srgb.get(), TYPE_RGB_8,
                                                INTENT_RELATIVE_COLORIMETRIC, kFlags)
                           : nullptr);
  if (!transform) {
    result.error = "its embedded colour profile \"" + description +
                   "\" cannot be converted to sRGB by LittleCMS; written as stored";
    return result;
  }
  result.converter = std::make_shared<ProfileConverter>(std::move(transform), gray ? 1 : 3, sixteen);
  result.source = AppliedProfile::Source::kEmbedded;
  result.description = description;
  return result;
}

namespace {

// The profile's colourants, red, green and blue, as the columns of a
// matrix from its RGB to XYZ (D50); false without all three.
bool colourantMatrix(cmsHPROFILE profile, double (&m)[3][3]) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                   cmsSigBlueColorantTag};
  for (int c = 0; c < 3; ++c) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
    if (!xyz) return false;
    m[0][c] = xyz->X;
    m[1][c] = xyz->Y;
    m[2][c] = xyz->Z;
  }
  return true;
}

bool hasLinearCurves(cmsHPROFILE profile) {
  const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (cmsTagSignature tag : tags) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
    if (!curve || !cmsIsToneCurveLinear(curve)) return false;
  }
  return true;
}

// Colourants this close to sRGB's are sRGB's written with another rounding
// (the editor's linear sRGB differs by 3e-5); other primaries differ by
// hundredths.
constexpr double kSamePrimaries = 1e-3;

bool invert(const double (&m)[3][3], double (&inverse)[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(std::fabs(det) > 1e-12)) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The cofactor of (c, r), over the determinant.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  return true;
}

}  // namespace

ColourConversion linearRgbToSrgb(const std::vector<uint8_t>& embedded) {
  ColourConversion result;
  if (embedded.empty()) return result;
  Profile source(cmsOpenProfileFromMem(embedded.data(), cmsUInt32Number(embedded.size())));
  if (!source) {
    result.error =
        "its embedded colour profile cannot be read by LittleCMS; its floats taken as linear sRGB";
    return result;
  }
  Profile srgb(cmsCreate_sRGBProfile());
  double fromSource[3][3], fromSrgb[3][3], toSrgb[3][3];
  if (!srgb || cmsGetColorSpace(source.get()) != cmsSigRgbData ||
      !cmsIsMatrixShaper(source.get()) || !hasLinearCurves(source.get()) ||
      !colourantMatrix(source.get(), fromSource) || !colourantMatrix(srgb.get(), fromSrgb) ||
      !invert(fromSrgb, toSrgb))
    return result;
  bool same = true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) same = same && std::fabs(fromSource[r][c] - fromSrgb[r][c]) < kSamePrimaries;
  if (same) return result;
  double matrix[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      matrix[r][c] = toSrgb[r][0] * fromSource[0][c] + toSrgb[r][1] * fromSource[1][c] +
                     toSrgb[r][2] * fromSource[2][c];
  result.converter = linearPrimariesConverter(matrix);
  result.source = AppliedProfile::Source::kEmbedded;
  result.description = descriptionOf(source.get());
  return result;
}
