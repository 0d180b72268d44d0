// Writer threads that take work in the order it was queued. Without
// threads (none asked for, or none could be started) work is done where it
// is queued.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

template <typename Work>
class WorkQueue {
 public:
  WorkQueue(int writers, std::function<void(Work&)> doWork) : doWork_(std::move(doWork)) {
    for (int i = 0; i < writers; ++i) {
      try {
        threads_.emplace_back(&WorkQueue::writerLoop, this);
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~WorkQueue() { close(); }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  size_t threads() const { return threads_.size(); }

  void push(Work work) {
    if (threads_.empty()) {
      doWork_(work);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_.push_back(std::move(work));
    }
    added_.notify_one();
  }

  // Once the work queued is done, the threads end.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    added_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void writerLoop() {
    for (;;) {
      Work work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        added_.wait(lock, [this] { return closing_ || !work_.empty(); });
        if (work_.empty()) return;
        work = std::move(work_.front());
        work_.pop_front();
      }
      doWork_(work);
    }
  }

  std::function<void(Work&)> doWork_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<Work> work_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};
