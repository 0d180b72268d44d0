/*
 * Finished layers come in from writer threads in any order. finish parks each one in a map keyed
 * by index. Under one mutex it then drains that map for as long as the smallest index is the next
 * to report, placing or restoring files, deciding outcomes and waking waiters. commitFirstOfName
 * runs on the writer thread just before finish. A file whose name no other layer shares can
 * therefore be placed early, and it is marked committed so that finish skips it.
 */
#include "pipeline/ordered_commit.h"

void OrderedCommit::commitFirstOfName(LayerJob& job, PreparedLayer& prepared) {
  // The flag committed is set whether or not the commit succeeded. A failed commit leaves written
  // false, so finish neither commits it again nor retries.
  if (job.written && job.firstOfItsName && !job.laterLayerWritesName) {
    job.written = writer_.commit(prepared, &job.writeError);
    job.committed = true;
  }
}

void OrderedCommit::finish(std::unique_ptr<LayerJob> job, PreparedLayer prepared) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int index = job->index;
  finished_.emplace(index, Finished{std::move(job), std::move(prepared)});
  // The loop re-reads begin() after each erase and stops at the first gap, which leaves later
  // layers parked. For example, with 0 reported and 2 and 3 parked, finishing 1 reports 1, 2 and 3
  // in turn.
  for (auto next = finished_.begin(); next != finished_.end() && next->first == nextToReport_;
       next = finished_.begin()) {
    LayerJob& done = *next->second.job;
    if (done.laterLayerWritesName) {
      // Held back until the later layer of its name is done: put in place
      // only if that one's file cannot be.
      if (done.written) heldBack_[done.outputName] = std::move(next->second.prepared);
    } else if (wantsPixels(done)) {
      auto held = heldBack_.find(done.outputName);
      if (done.written && !done.committed) {
        done.written = writer_.commit(next->second.prepared, &done.writeError);
      } else if (!done.written && held != heldBack_.end()) {
        std::string error;
        if (!writer_.commit(held->second, &error)) {
          report_.heldFileNotPlaced(error);
          allWritten_ = false;
        }
      }
      // The held file is erased whether or not it was used, so it never outlives the layer that
      // decides its fate.
      if (held != heldBack_.end()) heldBack_.erase(held);
    }
    LayerOutcome outcome;
    if (!log_.decide(done, &outcome)) allWritten_ = false;
    report_.layerDone(outcome);
    if (done.pixelsRead) layersRead_.push_back({done.index, done.readOrder});
    finished_.erase(next);
    ++nextToReport_;
  }
  // Waiters are woken even when nothing was reported, and their predicate rechecks nextToReport_.
  reported_.notify_all();
}

bool OrderedCommit::allWritten() {
  std::lock_guard<std::mutex> lock(mutex_);
  return allWritten_;
}

std::vector<std::pair<int, uint64_t>> OrderedCommit::layersRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return layersRead_;
}

bool OrderedCommit::reportedAll(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextToReport_ >= count;
}

void OrderedCommit::waitUntilReported(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  reported_.wait(lock, [this, count] { return nextToReport_ >= count; });
}
