// One layer as its record in the file describes it, and what became of its
// pixels: the bounds, channels, blend settings, names and the facts its
// tagged blocks give, as the reader found them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psd/pixel_types.h"

enum class LoadStatus : uint8_t {
  Ok,
  CannotOpen,    // the path could not be opened or read (see loadErrno())
  TooLarge,      // not a regular file, and longer than ReadLimits allows
  NotPsd,        // no "8BPS" signature
  Unsupported,   // a kind of document this reader would misread
};

// Why a layer has, or has not, a pixel buffer.
enum class PixelStatus : uint8_t {
  NotReached,        // the file ended before the layer's channel data
  OutsideLayerInfo,  // the layer info's declared end came first, the file going on
  Decoded,           // the layer has its buffer
  InvalidSize,       // width x height is negative or too large to address
  OverBudget,        // the buffer would pass the pixel-memory budget
  OutOfMemory,       // the allocation failed
};

struct ChannelInfo {
  int16_t id = 0;        // -1 alpha, 0 red, 1 green, 2 blue, -2/-3 masks
  uint64_t length = 0;   // bytes of channel data, compression code included
};

// A layer's raster mask as its record describes it: the layer mask data
// and the channel it names (-2, the user mask, or -3, the real user mask
// where the record has both and the data holds the real fields).
struct LayerMask {
  bool present = false;  // the data holds a rectangle, default colour and flags
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  uint8_t defaultColour = 0;  // every value outside the rectangle
  uint8_t flags = 0;          // bit 1: disabled
  int16_t channelId = -2;
  bool hasChannel = false;  // the record lists that channel
  uint8_t density = 255;    // the user mask density
  bool feathered = false;   // a user mask feather other than 0

  bool disabled() const { return (flags & 0x02) != 0; }
};

// The layer effects a record turns on, one bit each: an effect counts only
// when the effects as a whole and the effect itself are on.
enum LayerEffect : uint16_t {
  kDropShadow = 1u << 0,
  kInnerShadow = 1u << 1,
  kOuterGlow = 1u << 2,
  kInnerGlow = 1u << 3,
  kBevelEmboss = 1u << 4,
  kSatin = 1u << 5,
  kColorOverlay = 1u << 6,
  kGradientOverlay = 1u << 7,
  kPatternOverlay = 1u << 8,
  kStroke = 1u << 9,
};
constexpr int kLayerEffectCount = 10;

struct LayerRecord {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  uint16_t channelCount = 0;
  char blendModeKey[4] = {};
  uint8_t opacity = 0;
  uint8_t flags = 0;
  bool transparencyUnlocked = false;
  bool hidden = false;
  char name[34] = {};
  uint8_t clipping = 0;  // not 0: clipped to the layer below
  std::string storedName;  // the whole stored name, up to 255 bytes
  // From the layer's tagged blocks: its Unicode name (luni), as UTF-8, and
  // its section divider's type (layer_tree.h), with the blend mode the
  // group has when the block gives one.
  bool hasUnicodeName = false;
  std::string unicodeName;
  int32_t sectionType = -1;  // kNoSection
  bool hasSectionBlendKey = false;
  char sectionBlendKey[4] = {};
  std::vector<ChannelInfo> channelInfo;
  LayerMask mask;
  uint8_t fillOpacity = 255;   // the iOpa block
  bool hasVectorMask = false;  // a vmsk or vsms block
  uint16_t effects = 0;        // LayerEffect bits
  bool isAdjustment = false;   // an adjustment layer's block
  bool hasFillContent = false;  // a fill layer's block (solid, gradient, pattern)
  // A clipped layer's clipping base: the nearest record before it in its
  // group that is not clipped itself; -1 for none (also for a layer not
  // clipped). clipsToGroup: that record would be a group's own record.
  int32_t clippingBase = -1;
  bool clipsToGroup = false;
  PixelBuffer pixels;
  PixelStatus pixelStatus = PixelStatus::NotReached;
  // Decoded by decodeNextLayer() or load(): its LayerDecode::run() result;
  // after load(), whether it may mix old and new content.
  uint64_t readOrder = 0;
  bool inputChangedWhileRead = false;
  uint64_t clippedSamples = 0;  // see LayerDecode::clippedSamples
};

// The raster mask the record's mask data and channels describe: it has both.
inline bool hasRasterMask(const LayerRecord& record) {
  return record.mask.present && record.mask.hasChannel;
}
