// One document's part of a pipeline that may carry several at once: the
// writer its files go through, its names and framing, its ordered commit,
// and the work still queued for it, so that nothing of it is let go while
// a writer may still touch it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "naming/output_names.h"
#include "output/layer_writer.h"
#include "pipeline/ordered_commit.h"
#include "pipeline/run_report.h"
#include "psd/read_options.h"
#include "shape/layer_frame.h"

class DocumentRun {
 public:
  DocumentRun(LayerWriter& writer, RunReport& report, const ReadLimits& limits,
              const OutputNames& names, const FrameRequest& frame)
      : writer_(writer), names_(names), frame_(frame), commit_(writer, report, limits) {}
  DocumentRun(const DocumentRun&) = delete;
  DocumentRun& operator=(const DocumentRun&) = delete;

  LayerWriter& writer() { return writer_; }
  const OutputNames& names() const { return names_; }
  const FrameRequest& frame() const { return frame_; }
  OrderedCommit& commit() { return commit_; }

  // Held by each piece of work for the document, from when it is queued
  // until it is gone: the document is idle once none is held.
  class Ticket {
   public:
    Ticket() = default;
    explicit Ticket(DocumentRun* run) : run_(run) {
      if (run_) run_->take();
    }
    Ticket(Ticket&& other) noexcept : run_(other.run_) { other.run_ = nullptr; }
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        if (run_) run_->give();
        run_ = other.run_;
        other.run_ = nullptr;
      }
      return *this;
    }
    ~Ticket() {
      if (run_) run_->give();
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    DocumentRun* run_ = nullptr;
  };

  bool idle();
  void waitUntilIdle();

 private:
  void take();
  void give();

  LayerWriter& writer_;
  const OutputNames& names_;
  const FrameRequest frame_;
  OrderedCommit commit_;
  std::mutex mutex_;
  std::condition_variable idled_;
  int held_ = 0;
};
