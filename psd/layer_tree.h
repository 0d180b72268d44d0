// How the records make a tree. Records lie bottom first; a group is the
// divider record that opens it, its layers, then the group's own record,
// which holds its name, opacity, mask and blend mode. Everything that asks
// where a record stands in that tree asks here: the section types, each
// record's enclosing group, each clipped layer's base, the blend mode a
// record is drawn with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psd/layer_record.h"

// Section types of the lsct block (and of lsdk, which holds the same).
enum SectionType : int32_t {
  kNoSection = -1,
  kOpenGroup = 1,    // a group's own record, shown open in the editor
  kClosedGroup = 2,  // the same, shown closed
  kGroupDivider = 3,  // the record that opens a group's layers
};

inline bool isGroupRecord(const LayerRecord& record) {
  return record.sectionType == kOpenGroup || record.sectionType == kClosedGroup;
}
inline bool isGroupDivider(const LayerRecord& record) {
  return record.sectionType == kGroupDivider;
}
// Either of the two records of a group.
inline bool isSectionRecord(const LayerRecord& record) {
  return isGroupRecord(record) || isGroupDivider(record);
}

// The four-letter blend mode the record is drawn with: a group's is in its
// section block when the block gives one.
std::string blendKeyOf(const LayerRecord& record);

// For each record, the index of the record that names the innermost group
// around it, or -1 at the top level. A divider's parent is its own group's
// record; records of a group without such a record get -1; a group record
// without a divider is a group with no layers.
std::vector<int> groupParents(const std::vector<LayerRecord>& records);

// Sets each clipped layer's clippingBase and clipsToGroup: its base is the
// nearest record below it in its group that is not clipped itself.
void findClippingBases(std::vector<LayerRecord>& records);
