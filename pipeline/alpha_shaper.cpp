#include "pipeline/alpha_shaper.h"

#include <algorithm>
#include <cstring>

LayerShaping::~LayerShaping() {
  // A base never written still answers the layers clipped to it.
  if (clipFor) clipFor->publish(false);
}

bool LayerShaping::writesWhatClips() const {
  for (const auto& mask : groupMasks)
    if (mask) return false;
  return opacities.size() == ownOpacities.size();
}

AlphaShaper::AlphaShaper(const LayerJob& job, LayerShaping& s, MaskRows* ownMask,
                         MaskPlane* basePlane)
    : left_(job.x), top_(job.y), width_(uint64_t(job.width)), s_(s), ownMask_(ownMask),
      basePlane_(basePlane) {
  if (ownMask_) {
    shape_.masks.push_back({nullptr, s.ownDensity});
    own_.masks.push_back({nullptr, s.ownDensity});
  }
  for (size_t k = 0; k < s.groupMasks.size(); ++k)
    if (s.groupMasks[k]) shape_.masks.push_back({s.groupMasks[k].get(), s.groupDensities[k]});
  shape_.opacities = s.opacities;
  own_.opacities = s.ownOpacities;
}

bool AlphaShaper::needed(const LayerShaping& s, bool ownMask) {
  if (ownMask || !s.opacities.empty() || s.clipBy || s.clipFor) return true;
  for (const auto& mask : s.groupMasks)
    if (mask) return true;
  return false;
}

void AlphaShaper::alphaRun(uint64_t first, uint8_t* alpha, size_t n) {
  if (s_.clipFor) s_.clipFor->made(first);
  while (n > 0 && width_ > 0) {
    const uint64_t col = first % width_;
    const size_t length = size_t(std::min<uint64_t>(n, width_ - col));
    AlphaView piece;
    piece.alpha = alpha;
    piece.stride = 1;
    piece.left = int32_t(left_ + int64_t(col));
    piece.top = int32_t(top_ + int64_t(first / width_));
    piece.width = int32_t(length);
    piece.height = 1;
    shapeRow(piece);
    first += length;
    alpha += length;
    n -= length;
  }
}

void AlphaShaper::shapeRow(const AlphaView& piece) {
  if (ownMask_) shape_.masks[0].plane = own_.masks[0].plane = &ownMask_->row(piece.top);
  if (basePlane_) {
    AlphaView base = piece;
    base.alpha = basePlane_->values.get() +
                 size_t(piece.top - basePlane_->top) * size_t(basePlane_->width) +
                 size_t(piece.left - basePlane_->left);
    std::memcpy(base.alpha, piece.alpha, size_t(piece.width));
    shapeLayer(base, own_);
  }
  if (s_.clipBy) {
    shape_.clipAlpha = s_.clipBy->upTo(piece.top);
    if (!shape_.clipAlpha) clipLost_ = true;
  }
  shapeLayer(piece, shape_);
}
