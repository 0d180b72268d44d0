#include "app/stream_export.h"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/layer_report.h"

namespace {

// A decode stage (the caller), a pool of writers and an ordered report.
class Pipeline {
 public:
  Pipeline(LayerWriter& writer, int writers, std::FILE* out, std::FILE* err,
           std::vector<LayerOutcome>* outcomes)
      : writer_(writer), out_(out), err_(err),
        largeStores_(size_t(writers > 0 ? writers : 0) + 1),
        stores_(largeStores_ + kSmallStores) {
    log_.outcomes = outcomes;
    // A store holds no memory until a layer is decoded into it.
    for (size_t i = 0; i < stores_.size(); ++i)
      (i < largeStores_ ? freeLarge_ : freeSmall_).push_back(int(i));
    for (int i = 0; i < writers; ++i) {
      // Without threads the layers are written where they are decoded.
      try {
        threads_.emplace_back(&Pipeline::writerLoop, this);
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  ~Pipeline() { close(); }

  // A free buffer for a layer of `bytes`; waits while every one it may use
  // is in flight.
  int takeStore(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool small = bytes <= kSmallLayerBytes;
    if (freeLarge_.empty() && (!small || freeSmall_.empty())) {
      // Woken once several small buffers are free, not for each.
      decoderWaiting_ = true;
      storeFreed_.wait(lock, [this, small] {
        return !freeLarge_.empty() || (small && freeSmall_.size() >= kWakeAfter);
      });
      decoderWaiting_ = false;
    }
    std::vector<int>& from = small && !freeSmall_.empty() ? freeSmall_ : freeLarge_;
    const int store = from.back();
    from.pop_back();
    return store;
  }

  PixelStore& store(int index) { return stores_[size_t(index)]; }

  void giveStore(int store) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const bool large = size_t(store) < largeStores_;
      (large ? freeLarge_ : freeSmall_).push_back(store);
      wake = decoderWaiting_ && (large || freeSmall_.size() >= kWakeAfter);
    }
    if (wake) storeFreed_.notify_one();
  }

  // A planned layer for the writers, who decode and write it.
  void write(std::unique_ptr<LayerJob> job, int store, LayerDecode decode) {
    if (threads_.empty()) {
      writeLayer(std::move(job), store, decode);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_.push_back({std::move(job), store, std::move(decode)});
    }
    workAdded_.notify_one();
  }

  // A layer with nothing to write: it only waits for its turn to report.
  void skip(std::unique_ptr<LayerJob> job) { finish(std::move(job), PreparedLayer()); }

  // Waits for the writers; every layer is reported by then. With `read`,
  // each layer decoded and its place among the layers read, in layer order.
  bool close(std::vector<std::pair<int, uint64_t>>* read = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    workAdded_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(reportMutex_);
    if (read) *read = readLayers_;
    return allWritten_;
  }

 private:
  struct Work {
    std::unique_ptr<LayerJob> job;
    int store;
    LayerDecode decode;
  };
  struct Finished {
    std::unique_ptr<LayerJob> job;
    PreparedLayer prepared;
  };

  void writerLoop() {
    for (;;) {
      Work work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        workAdded_.wait(lock, [this] { return closing_ || !work_.empty(); });
        if (work_.empty()) return;
        work = std::move(work_.front());
        work_.pop_front();
      }
      writeLayer(std::move(work.job), work.store, work.decode);
    }
  }

  void writeLayer(std::unique_ptr<LayerJob> job, int store, const LayerDecode& decode) {
    // Straight into the bytes the TGA writer takes.
    job->readOrder = decode.run(PixelOrder::kRgbaBytes);
    job->pixelsRead = true;
    job->clippedSamples = decode.clippedSamples();
    const PackedPixel* pixels = stores_[size_t(store)].data();
    PreparedLayer prepared;
    job->written = writer_.prepare(job->outputName, job->width, job->height,
                                   reinterpret_cast<const uint8_t*>(pixels), &prepared,
                                   &job->writeError);
    job->unchanged = job->written && prepared.unchanged;
    giveStore(store);
    // Putting the file in place is the one step that must keep layer order,
    // and only among layers of one name.
    if (job->written && job->firstOfItsName && !job->laterLayerWritesName) {
      job->written = writer_.commit(prepared, &job->writeError);
      job->committed = true;
    }
    finish(std::move(job), std::move(prepared));
  }

  // Reports every finished layer whose turn has come, putting its file in
  // place first.
  void finish(std::unique_ptr<LayerJob> job, PreparedLayer prepared) {
    std::lock_guard<std::mutex> lock(reportMutex_);
    const int index = job->index;
    finished_.emplace(index, Finished{std::move(job), std::move(prepared)});
    bool reported = false;
    for (auto next = finished_.begin(); next != finished_.end() && next->first == nextToReport_;
         next = finished_.begin()) {
      LayerJob& done = *next->second.job;
      if (done.laterLayerWritesName) {
        // Held back until the later layer of its name is done: put in place
        // only if that one's file cannot be.
        if (done.written) held_[done.outputName] = std::move(next->second.prepared);
      } else if (wantsPixels(done)) {
        auto held = held_.find(done.outputName);
        if (done.written && !done.committed) {
          done.written = writer_.commit(next->second.prepared, &done.writeError);
        } else if (!done.written && held != held_.end()) {
          std::string error;
          if (!writer_.commit(held->second, &error)) {
            std::fprintf(err_, "quorvex: %s\n", error.c_str());
            allWritten_ = false;
          }
        }
        if (held != held_.end()) held_.erase(held);
      }
      if (!reportLayer(done, log_, out_, err_)) allWritten_ = false;
      if (done.pixelsRead) readLayers_.push_back({done.index, done.readOrder});
      finished_.erase(next);
      ++nextToReport_;
      reported = true;
    }
    // Whoever reads the report through a pipe sees the run go, without a
    // write for each of thousands of small layers.
    if (reported) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastFlush_ >= kFlushEvery) {
        std::fflush(out_);
        lastFlush_ = now;
      }
    }
  }

  LayerWriter& writer_;
  std::FILE* out_;
  std::FILE* err_;

  // Buffers: one per writer and one more, for layers of any size, and a few
  // that only small layers use, so that a run of small layers keeps every
  // writer busy without a thread woken for each layer. Those hold at most
  // kSmallStores x kSmallLayerBytes in all.
  static constexpr uint64_t kSmallLayerBytes = uint64_t{256} << 10;
  static constexpr size_t kSmallStores = 32;
  static constexpr size_t kWakeAfter = 8;

  std::mutex mutex_;  // the buffers and the work queue
  std::condition_variable storeFreed_;
  std::condition_variable workAdded_;
  size_t largeStores_;
  std::vector<PixelStore> stores_;  // never resized: other threads hold them
  std::vector<int> freeLarge_;
  std::vector<int> freeSmall_;
  bool decoderWaiting_ = false;
  std::deque<Work> work_;
  bool closing_ = false;
  std::vector<std::thread> threads_;

  std::mutex reportMutex_;  // the ordered report
  std::map<int, Finished> finished_;
  // By output name: the file of an earlier layer whose name a later layer
  // writes, when only the last is to be written.
  std::map<std::string, PreparedLayer> held_;
  int nextToReport_ = 0;
  std::vector<std::pair<int, uint64_t>> readLayers_;
  static constexpr std::chrono::milliseconds kFlushEvery{100};
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
  ReportLog log_;
  bool allWritten_ = true;
};

}  // namespace

bool streamLayers(PsdDocument& document, const NamingOptions& naming, LayerWriter& writer,
                  int writers, std::FILE* out, std::FILE* err,
                  std::vector<LayerOutcome>* outcomes, const std::string& inputName) {
  for (const std::string& warning : document.loadWarnings())
    std::fprintf(err, "quorvex: %s: %s\n", inputName.c_str(), warning.c_str());
  // Which layer is the last to write each name, when only that one writes.
  std::map<std::string, int> lastOfName;
  if (writer.writesLastOfNameOnly()) {
    for (int i = 0; i < document.layerCount(); ++i) {
      const LayerJob planned = planLayer(document, i, naming);
      if (wantsPixels(planned)) lastOfName[planned.outputName] = i;
    }
  }
  Pipeline pipeline(writer, writers, out, err, outcomes);
  std::set<std::string> names;
  for (int i = 0; i < document.layerCount(); ++i) {
    auto job = std::make_unique<LayerJob>(planLayer(document, i, naming));
    if (wantsPixels(*job)) job->firstOfItsName = names.insert(job->outputName).second;
    if (wantsPixels(*job) && !lastOfName.empty())
      job->laterLayerWritesName = lastOfName[job->outputName] != i;
    const int store =
        wantsPixels(*job) ? pipeline.takeStore(4 * uint64_t(job->width) * uint64_t(job->height)) : -1;
    PixelStatus status = PixelStatus::NotReached;
    LayerDecode decode;
    document.planNextLayer(store >= 0 ? &pipeline.store(store) : nullptr, &status, &decode);
    job->status = status;
    if (store >= 0 && status == PixelStatus::Decoded) {
      pipeline.write(std::move(job), store, std::move(decode));
      continue;
    }
    if (store >= 0) pipeline.giveStore(store);
    pipeline.skip(std::move(job));
  }
  std::vector<std::pair<int, uint64_t>> read;
  const bool allWritten = pipeline.close(&read);
  if (!document.inputChanged()) return allWritten;
  std::vector<int> mixed;
  for (const auto& layer : read)
    if (document.mayMixOldAndNew(layer.second)) mixed.push_back(layer.first);
  reportInputChanged(inputName, mixed, err);
  return false;
}

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? int(hardware) : 1;
}
