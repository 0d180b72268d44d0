/*
 * Keeps a clipping base's alpha in the base's pixels or in a pooled plane. begin publishes the
 * view, made advances the count of final pixels, and publish ends the wait for good. upTo blocks
 * readers until their row is made or the alpha is published.
 */
#include "pipeline/clip_alpha.h"

#include <algorithm>

MaskPlane PlanePool::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With the pool empty, a plane with nothing reserved is returned, and inPlane's reserve supplies
  // its memory.
  if (free_.empty()) return MaskPlane();
  MaskPlane plane = std::move(free_.back());
  free_.pop_back();
  return plane;
}

void PlanePool::give(MaskPlane plane) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At most two planes are kept; a plane beyond that is destroyed here and its memory freed.
  if (free_.size() < kKept) free_.push_back(std::move(plane));
}

ClipAlpha::~ClipAlpha() {
  if (release_) release_();
  if (ownPlane_) pool_->give(std::move(plane_));
}

void ClipAlpha::inPixels(const AlphaView& alpha, std::function<void()> release) {
  release_ = std::move(release);
  begin(alpha);
}

MaskPlane* ClipAlpha::inPlane(int32_t left, int32_t top, int32_t width, int32_t height) {
  plane_ = pool_->take();
  ownPlane_ = true;
  if (!plane_.reserve(uint64_t(width) * uint64_t(height))) return nullptr;
  adviseLargePages(plane_.values.get(), plane_.capacity);
  plane_.left = left;
  plane_.top = top;
  plane_.width = width;
  plane_.height = height;
  plane_.outside = 0;
  AlphaView alpha;
  alpha.alpha = plane_.values.get();
  alpha.stride = 1;
  alpha.left = left;
  alpha.top = top;
  alpha.width = width;
  alpha.height = height;
  begin(alpha);
  return &plane_;
}

void ClipAlpha::made(uint64_t pixels) {
  std::lock_guard<std::mutex> lock(mutex_);
  made_ = pixels;
  // Readers are notified only after one has waited, because `waiting_` is never cleared once it is
  // set.
  if (waiting_) readied_.notify_all();
}

void ClipAlpha::none(int32_t left, int32_t top) {
  AlphaView alpha;
  alpha.left = left;
  alpha.top = top;
  begin(alpha);
  publish(true);
}

void ClipAlpha::publish(bool available) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first call counts: a later publish cannot change `available_`.
    if (ready_) return;
    // A base published before begin is never available, so its readers get null.
    available_ = available && begun_;
    ready_ = true;
  }
  readied_.notify_all();
}

const AlphaView* ClipAlpha::upTo(int64_t y) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ready_ && !madeTo(y)) {
    waiting_ = true;
    readied_.wait(lock, [this, y] { return ready_ || madeTo(y); });
  }
  // Before publish this still returns the partly made alpha. Once published as unavailable it
  // returns null.
  return ready_ && !available_ ? nullptr : &alpha_;
}

void ClipAlpha::begin(const AlphaView& alpha) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    alpha_ = alpha;
    begun_ = true;
  }
  readied_.notify_all();
}

bool ClipAlpha::madeTo(int64_t y) const {
  if (!begun_) return false;
  // For a top of 10, a width of 100 and a height of 50, y = 14 needs 5 rows, which is 500 pixels.
  // A y above the top needs 0 rows, and a y below the base is clamped to all 50 rows.
  const int64_t rows = std::min<int64_t>(std::max<int64_t>(y - alpha_.top + 1, 0), alpha_.height);
  return made_ >= uint64_t(rows) * uint64_t(std::max(alpha_.width, 0));
}
