#include "psd/layer_tree.h"

std::string blendKeyOf(const LayerRecord& record) {
  const char* key = record.blendModeKey;
  if (isGroupRecord(record) && record.hasSectionBlendKey) key = record.sectionBlendKey;
  return std::string(key, 4);
}

std::vector<int> groupParents(const std::vector<LayerRecord>& records) {
  const int count = int(records.size());
  // Dividers and group records pair up like brackets.
  std::vector<int> groupOfDivider(size_t(count), -1);
  std::vector<bool> paired(size_t(count), false);
  std::vector<int> open;
  for (int i = 0; i < count; ++i) {
    const LayerRecord& record = records[size_t(i)];
    if (isGroupDivider(record)) {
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
    const LayerRecord& record = records[size_t(i)];
    if (isGroupDivider(record)) {
      parents[size_t(i)] = groupOfDivider[size_t(i)];
      groups.push_back(groupOfDivider[size_t(i)]);
      continue;
    }
    if (isGroupRecord(record) && paired[size_t(i)] && !groups.empty()) groups.pop_back();
    parents[size_t(i)] = groups.empty() ? -1 : groups.back();
  }
  return parents;
}

// Records lie bottom first, a group as its divider, its layers, then its
// own record; so the layer below a clipped one is the record before it.
// Walking down, a divider ends the group (no base), a group's own record
// would make the group's composite the base. A run of clipped layers
// shares one base, so each walk starts where the one before it ended.
void findClippingBases(std::vector<LayerRecord>& records) {
  for (size_t i = 0; i < records.size(); ++i) {
    LayerRecord& record = records[i];
    if (record.clipping == 0 || isSectionRecord(record)) continue;
    if (i > 0 && records[i - 1].clipping != 0 && !isSectionRecord(records[i - 1])) {
      record.clippingBase = records[i - 1].clippingBase;
      record.clipsToGroup = records[i - 1].clipsToGroup;
      continue;
    }
    for (size_t j = i; j-- > 0;) {
      const LayerRecord& below = records[j];
      if (isGroupDivider(below)) break;
      if (isSectionRecord(below)) {
        record.clipsToGroup = true;
        break;
      }
      if (below.clipping != 0) continue;
      record.clippingBase = int32_t(j);
      break;
    }
  }
}
