/*
 * Fills a LayerMask from a record's mask data, reading no further than the declared length. The
 * first 18 bytes give the rectangle, default colour and flags. From 36 bytes on, the real fields
 * replace them only when the record lists both channel -2 and channel -3. The parameters are read
 * only when the first flags byte, not the real one, has bit 4 set.
 */
#include "psd/mask_data.h"

#include "psd/checked_size.h"
#include "psd/quirks.h"

void readMaskData(SpanReader extra, uint64_t length, const std::vector<ChannelInfo>& channels,
                  LayerMask* mask) {
  constexpr uint64_t kFirstFields = 18;
  constexpr uint64_t kWithRealFields = 36;
  if (length < kFirstFields) return;
  SpanReader data = extra.bounded(checked::saturatingAdd(extra.tell(), length));
  // When fewer than 18 bytes remain before that bound, the mask stays absent.
  if (data.remainingAt(data.tell()) < kFirstFields) return;
  mask->present = true;
  mask->top = data.readS32();
  mask->left = data.readS32();
  mask->bottom = data.readS32();
  mask->right = data.readS32();
  mask->defaultColour = data.readU8();
  mask->flags = data.readU8();
  const uint8_t flags = mask->flags;
  bool userMask = false;
  bool realMask = false;
  for (const ChannelInfo& channel : channels) {
    userMask = userMask || channel.id == -2;
    realMask = realMask || channel.id == -3;
  }
  mask->hasChannel = userMask;
  if (length >= kWithRealFields) {
    const uint8_t realFlags = data.readU8();
    const uint8_t realDefault = data.readU8();
    const int32_t top = data.readS32(), left = data.readS32();
    const int32_t bottom = data.readS32(), right = data.readS32();
    if (userMask && realMask) {
      mask->channelId = -3;
      mask->flags = realFlags;
      mask->defaultColour = realDefault;
      mask->top = top;
      mask->left = left;
      mask->bottom = bottom;
      mask->right = right;
    }
  }
  if ((flags & 0x10) == 0) return;
  // The parameters' offset comes from quirk::maskParametersAt, measured from the start of the mask
  // data.
  data.seek(extra.tell() + quirk::maskParametersAt(length));
  const uint8_t which = data.readU8();
  if (which & 0x01) mask->density = data.readU8();
  if (which & 0x02) {
    uint8_t feather[8] = {};
    data.read(feather, 8);
    // Any bit but the sign set: a feather other than +0 and -0.
    feather[0] &= 0x7F;
    for (uint8_t byte : feather) mask->feathered = mask->feathered || byte != 0;
  }
}
