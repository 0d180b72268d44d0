/*
 * Counts the tickets held for a document under a mutex. The give that brings the count to zero
 * wakes every caller of waitUntilIdle.
 */
#include "pipeline/document_run.h"

bool DocumentRun::idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_ == 0;
}

void DocumentRun::waitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idled_.wait(lock, [this] { return held_ == 0; });
}

void DocumentRun::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++held_;
}

void DocumentRun::give() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--held_ == 0) idled_.notify_all();
}
