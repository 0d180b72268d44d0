#include "app/stream_export.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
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
#include "app/tga_writer.h"
#include "shape/alpha_bleed.h"
#include "shape/layer_frame.h"
#include "shape/layer_shape.h"

namespace {

// A plane of a large layer is filled once, row after row: in pages of 2 MiB
// it costs a fault per 2 MiB rather than per 4 KiB. Only a hint.
void askForLargePages(void* memory, uint64_t bytes) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kLarge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Alpha planes of clipping bases, given back once no layer clipped to one
// is left to write, so that their memory is used again rather than faulted
// in afresh for every base.
class PlanePool {
 public:
  MaskPlane take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return MaskPlane();
    MaskPlane plane = std::move(free_.back());
    free_.pop_back();
    return plane;
  }
  void give(MaskPlane plane) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < kKept) free_.push_back(std::move(plane));
  }

 private:
  static constexpr size_t kKept = 2;
  std::mutex mutex_;
  std::vector<MaskPlane> free_;
};

// A clipping base's alpha, with its own mask, opacity and fill applied:
// made on the writer thread that writes the base as its rows are put
// together, and read as far as it is made by those writing the layers
// clipped to it, so that a base and its clipped layers are decoded side by
// side. Where what the base writes is what clips (no group of its adds a
// mask or an opacity), it is the base's own pixels, whose buffer is then
// held until no layer clipped to it is left to write; else a plane of its
// own. The base is queued before the layers clipped to it, so it is always
// being written or done by the time they wait.
class ClipAlpha {
 public:
  explicit ClipAlpha(std::shared_ptr<PlanePool> pool) : pool_(std::move(pool)) {}
  ~ClipAlpha() {
    if (release_) release_();
    if (ownPlane_) pool_->give(std::move(plane_));
  }
  ClipAlpha(const ClipAlpha&) = delete;
  ClipAlpha& operator=(const ClipAlpha&) = delete;

  // The base's writer, before the base is decoded: its alpha in its
  // pixels, `release` run once no one reads them any more.
  void inPixels(const AlphaView& alpha, std::function<void()> release) {
    release_ = std::move(release);
    begin(alpha);
  }
  // Or a plane of its own over the base's rectangle; null when the memory
  // for it cannot be had.
  MaskPlane* inPlane(int32_t left, int32_t top, int32_t width, int32_t height) {
    plane_ = pool_->take();
    ownPlane_ = true;
    if (!plane_.hold(uint64_t(width) * uint64_t(height))) return nullptr;
    askForLargePages(plane_.values.get(), plane_.capacity);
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
  // As the base is decoded: its first `pixels` pixels are final.
  void made(uint64_t pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    made_ = pixels;
    if (waiting_) readied_.notify_all();
  }
  // A base of no pixels: 0 everywhere.
  void none(int32_t left, int32_t top) {
    AlphaView alpha;
    alpha.left = left;
    alpha.top = top;
    begin(alpha);
    publish(true);
  }
  // Once it is all made, or when it cannot be had; the first call counts.
  void publish(bool available) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ready_) return;
      available_ = available && begun_;
      ready_ = true;
    }
    readied_.notify_all();
  }
  // The base's alpha, made down to document row y at least; null when it
  // cannot be had.
  const AlphaView* upTo(int64_t y) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_ && !madeTo(y)) {
      waiting_ = true;
      readied_.wait(lock, [this, y] { return ready_ || madeTo(y); });
    }
    return ready_ && !available_ ? nullptr : &alpha_;
  }

 private:
  void begin(const AlphaView& alpha) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      alpha_ = alpha;
      begun_ = true;
    }
    readied_.notify_all();
  }
  bool madeTo(int64_t y) const {
    if (!begun_) return false;
    const int64_t rows = std::min<int64_t>(std::max<int64_t>(y - alpha_.top + 1, 0), alpha_.height);
    return made_ >= uint64_t(rows) * uint64_t(std::max(alpha_.width, 0));
  }

  std::shared_ptr<PlanePool> pool_;
  std::function<void()> release_;
  MaskPlane plane_;
  bool ownPlane_ = false;
  std::mutex mutex_;
  std::condition_variable readied_;
  AlphaView alpha_;
  bool begun_ = false;
  uint64_t made_ = 0;
  bool waiting_ = false;
  bool ready_ = false;
  bool available_ = false;
};

// What the options do to one layer, on its writer thread.
struct LayerShaping {
  ~LayerShaping() {
    // A base never written still answers the layers clipped to it.
    if (clipFor) clipFor->publish(false);
  }
  // What the layer writes is what it clips with: nothing of its groups.
  bool writesWhatClips() const {
    for (const auto& mask : groupMasks)
      if (mask) return false;
    return opacities.size() == ownOpacities.size();
  }
  MaskDecode ownMask;  // planned when its mask is applied
  uint8_t ownDensity = 255;
  std::vector<std::shared_ptr<const MaskPlane>> groupMasks;  // innermost out
  std::vector<uint8_t> groupDensities;
  std::vector<uint8_t> opacities;
  std::vector<uint8_t> ownOpacities;  // for its alpha as a clipping base
  int clipBase = -1;
  std::shared_ptr<ClipAlpha> clipBy;   // the base it is clipped to
  std::shared_ptr<ClipAlpha> clipFor;  // its alpha, for the layers clipped to it
};

// The steps asked for, in their order, applied to the layer's alpha row by
// row as it is put together, while those rows are in the cache; a clipping
// base's alpha for the layers clipped to it is made on the way.
class ShapeRuns : public AlphaRuns {
 public:
  // `ownMask`: the layer's mask when it is applied; `basePlane`: where its
  // alpha as a clipping base goes when not in its pixels.
  ShapeRuns(const LayerJob& job, LayerShaping& s, MaskRows* ownMask, MaskPlane* basePlane)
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

  static bool needed(const LayerShaping& s, bool ownMask) {
    if (ownMask || !s.opacities.empty() || s.clipBy || s.clipFor) return true;
    for (const auto& mask : s.groupMasks)
      if (mask) return true;
    return false;
  }

  void alphaRun(uint64_t first, uint8_t* alpha, size_t n) override {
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

  bool clipLost() const { return clipLost_; }

 private:
  void shapeRow(const AlphaView& piece) {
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

  int64_t left_;
  int64_t top_;
  uint64_t width_;
  LayerShaping& s_;
  MaskRows* ownMask_;
  MaskPlane* basePlane_;
  LayerShape shape_;  // what the layer writes
  LayerShape own_;    // its alpha as a clipping base
  bool clipLost_ = false;
};

// A layer written a band of rows at a time, so that its memory is a few
// bands whatever its size. Each band is the written image's rows
// [first, first + n), which hold the layer's rows that fall there.
struct BandedLayer {
  std::unique_ptr<LayerJob> job;
  LayerDecode decode;
  std::unique_ptr<LayerShaping> shaping;
  std::unique_ptr<LayerBands> output;  // null: its file could not be started
  PixelRect layer;  // on the canvas
  PixelRect file;   // the written image, the layer's unless framed
  int rows = 0;     // of a band
  int bands = 0;
  uint64_t bandWords = 0;  // a band buffer's pixels: room for the layer's rows too
  // The bands are decoded on their own, on any writer, the bottom one
  // first; else all in order on one writer.
  bool apart = false;
  std::atomic<int> remaining{0};
  int nextBand = -1;  // the next to queue, counting down
  // A band found that the channels can only be read from their start.
  std::atomic<bool> inOrder{false};
  std::atomic<bool> outOfMemory{false};

  int firstRow(int band) const { return band * rows; }
  int rowsOf(int band) const { return std::min(rows, int(file.height) - band * rows); }
  // The layer's rows [*from, *from + *count) that band rows
  // [first, first + n) of the written image hold.
  void layerRows(int first, int n, int64_t* from, int64_t* count) const {
    const int64_t top = std::max(file.top + first, layer.top);
    const int64_t bottom = std::min(file.top + first + n, layer.top + layer.height);
    *from = top - layer.top;
    *count = bottom > top ? bottom - top : 0;
  }
  // Moves the layer's rows at the front of the band into the band's place
  // in the written image.
  void place(uint8_t* band, int first, int n, int64_t from, int64_t count) const {
    const PixelRect rows = {layer.left, layer.top + from, layer.width, count};
    const PixelRect into = {file.left, file.top + first, file.width, n};
    if (rows.left == into.left && rows.top == into.top && rows.width == into.width &&
        rows.height == into.height)
      return;
    if (count == 0) {
      std::memset(band, 0, 4 * size_t(into.width) * size_t(n));
      return;
    }
    frameInPlace(band, rows, into);
  }
};

// Rows of a band when the layer is written in bands, else 0: a layer of
// more than one band whose written image is not decided by its pixels
// (-trim) nor made from all of them at once (-bleed).
int bandRowsFor(const LayerJob& job, const FrameRequest& frame, int askedRows) {
  if (frame.mode == FrameMode::kTrim || frame.bleedRounds > 0) return 0;
  if (job.width <= 0 || job.height <= 0 || job.file.width <= 0 || job.file.height <= 0) return 0;
  const int64_t widest = std::max<int64_t>(job.width, job.file.width);
  const int rows = askedRows > 0 ? askedRows : tgaBandRows(int(std::min<int64_t>(widest, INT32_MAX)));
  return job.file.height > rows ? rows : 0;
}

// A decode stage (the caller), a pool of writers and an ordered report.
class Pipeline {
 public:
  Pipeline(LayerWriter& writer, int writers, std::FILE* out, std::FILE* err,
           std::vector<LayerOutcome>* outcomes, const OutputNames& names,
           const FrameRequest& frame)
      : writer_(writer), out_(out), err_(err), names_(names), frame_(frame),
        largeStores_(size_t(writers > 0 ? writers : 0) + 1),
        stores_(largeStores_ + kSmallStores), maskRows_(stores_.size()) {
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

  // A planned layer for the writers, who decode, shape and write it.
  void write(std::unique_ptr<LayerJob> job, int store, LayerDecode decode,
             std::unique_ptr<LayerShaping> shaping) {
    if (threads_.empty()) {
      writeLayer(std::move(job), store, decode, shaping.get());
      return;
    }
    Work work;
    work.job = std::move(job);
    work.store = store;
    work.decode = std::move(decode);
    work.shaping = std::move(shaping);
    queue(std::move(work));
  }

  // A planned layer of `rows` a band, its first band's buffer in `store`.
  void writeBanded(std::unique_ptr<LayerJob> job, int store, int rows, LayerDecode decode,
                   std::unique_ptr<LayerShaping> shaping) {
    auto layer = std::make_shared<BandedLayer>();
    layer->layer = {job->x, job->y, job->width, job->height};
    layer->file = job->file;
    layer->rows = rows;
    layer->bands = int((job->file.height + rows - 1) / rows);
    layer->bandWords = bandWords(*job, rows);
    layer->output = writer_.startBands(job->outputName, int(job->file.width),
                                       int(job->file.height), &job->writeError);
    layer->decode = std::move(decode);
    layer->shaping = std::move(shaping);
    layer->job = std::move(job);
    // The steps over alpha need the rows in order; so do channels read from
    // their start only.
    const bool shaped =
        layer->shaping && ShapeRuns::needed(*layer->shaping, layer->shaping->ownMask.planned());
    layer->apart = !shaped && layer->decode.prepareBands();
    if (!layer->apart) {
      layer->inOrder = true;
      layer->remaining = 1;
      dispatch(layer, -1, store);
      return;
    }
    layer->remaining = layer->bands;
    // The bottom band first: the file holds it first.
    layer->nextBand = layer->bands - 1;
    giveStore(store);  // its bands take buffers as they are queued
    pending_.push_back(std::move(layer));
    // Bands of as many layers as there are writers are queued in turn, so
    // that each writer mostly writes a file of its own: the writes to one
    // file go one at a time.
    queueBands(threads_.empty() ? 0 : threads_.size() - 1);
  }

  // Queues bands of the layers waiting for it, in turn, until no more than
  // `waiting` layers are left with bands to queue.
  void queueBands(size_t waiting) {
    while (pending_.size() > waiting) {
      const size_t turn = nextPending_ % pending_.size();
      const std::shared_ptr<BandedLayer> layer = pending_[turn];
      const int band = layer->nextBand--;
      const int store = takeStore(4 * layer->bandWords);
      if (!stores_[size_t(store)].reserve(layer->bandWords)) layer->outOfMemory = true;
      if (layer->nextBand < 0) {
        pending_.erase(pending_.begin() + long(turn));
        nextPending_ = turn;
      } else {
        nextPending_ = turn + 1;
      }
      dispatch(layer, band, store);
    }
  }

  static uint64_t bandWords(const LayerJob& job, int rows) {
    return uint64_t(rows) * uint64_t(std::max<int64_t>(job.width, job.file.width));
  }

  // A layer with nothing to write: it only waits for its turn to report.
  void skip(std::unique_ptr<LayerJob> job) { finish(std::move(job), PreparedLayer()); }

  // Waits for the writers; every layer is reported by then. With `read`,
  // each layer decoded and its place among the layers read, in layer order.
  bool close(std::vector<std::pair<int, uint64_t>>* read = nullptr) {
    queueBands(0);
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
    std::unique_ptr<LayerShaping> shaping;  // none without the options
    std::shared_ptr<BandedLayer> banded;    // or one band of this layer (all: -1)
    int band = -1;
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
      if (work.banded) {
        writeBand(work.banded, work.band, work.store);
      } else {
        writeLayer(std::move(work.job), work.store, work.decode, work.shaping.get());
      }
    }
  }

  void queue(Work work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_.push_back(std::move(work));
    }
    workAdded_.notify_one();
  }

  // The shaping of one layer as it is decoded: its own mask read beside
  // it, a row at a time, into memory that goes with its buffer; its alpha
  // for the layers clipped to it in its pixels (`pixels`, when they are
  // held whole and may be) or in a plane; the runs that apply the steps.
  struct ShapingRun {
    bool masked = false;
    bool storeHeld = false;  // the buffer goes back once no clipped layer reads it
    std::unique_ptr<ShapeRuns> runs;
  };

  ShapingRun beginShaping(LayerJob& job, LayerShaping* shaping, int store, uint8_t* pixels) {
    ShapingRun run;
    if (!shaping) return run;
    MaskRows& ownMask = maskRows_[size_t(store)];
    if (shaping->ownMask.planned()) {
      run.masked = ownMask.start(shaping->ownMask);
      if (!run.masked) {
        job.lookNotes.push_back("mask not applied: out of memory for it");
        job.maskApplied = false;
        addNotRendered(job.notRendered, "mask");
      }
    }
    MaskPlane* basePlane = nullptr;
    if (shaping->clipFor) {
      // Without writer threads a held buffer would leave none for the
      // layers clipped to it; a framed image moves the pixels in place.
      if (pixels && !threads_.empty() && !frame_.any() && shaping->writesWhatClips()) {
        shaping->clipFor->inPixels(rgbaAlpha(pixels, job.x, job.y, job.width, job.height),
                                   [this, store] { giveStore(store); });
        run.storeHeld = true;
      } else {
        basePlane = shaping->clipFor->inPlane(job.x, job.y, job.width, job.height);
        if (!basePlane) {
          shaping->clipFor->publish(false);
          shaping->clipFor.reset();
        }
      }
    }
    if (ShapeRuns::needed(*shaping, run.masked))
      run.runs = std::make_unique<ShapeRuns>(job, *shaping, run.masked ? &ownMask : nullptr,
                                             basePlane);
    return run;
  }

  void endShaping(LayerJob& job, LayerShaping* shaping, ShapingRun& run, int store) {
    if (run.masked) maskRows_[size_t(store)].end();
    if (shaping && shaping->clipFor) shaping->clipFor->publish(true);
    if (run.runs && run.runs->clipLost()) {
      job.lookNotes.push_back("written unclipped: the pixels of its clipping base, layer " +
                              std::to_string(shaping->clipBase) + ", could not be had");
      addNotRendered(job.notRendered, "clipping");
    }
  }

  void writeLayer(std::unique_ptr<LayerJob> job, int store, const LayerDecode& decode,
                  LayerShaping* shaping) {
    uint8_t* rgba = reinterpret_cast<uint8_t*>(stores_[size_t(store)].data());
    ShapingRun run = beginShaping(*job, shaping, store, rgba);
    // Straight into the bytes the TGA writer takes.
    job->readOrder = decode.run(PixelOrder::kRgbaBytes, run.runs.get());
    job->pixelsRead = true;
    job->clippedSamples = decode.clippedSamples();
    endShaping(*job, shaping, run, store);
    PreparedLayer prepared;
    if (frameLayer(*job, rgba)) {
      job->written = writer_.prepare(job->outputName, int(job->file.width), int(job->file.height),
                                     rgba, &prepared, &job->writeError);
    }
    job->unchanged = job->written && prepared.unchanged;
    // A clipping base's buffer goes back once no layer clipped to it is
    // left to write.
    if (!run.storeHeld) giveStore(store);
    if (shaping) shaping->clipFor.reset();
    commitFirstOfName(*job, prepared);
    finish(std::move(job), std::move(prepared));
  }

  // Putting the file in place is the one step that must keep layer order,
  // and only among layers of one name.
  void commitFirstOfName(LayerJob& job, PreparedLayer& prepared) {
    if (job.written && job.firstOfItsName && !job.laterLayerWritesName) {
      job.written = writer_.commit(prepared, &job.writeError);
      job.committed = true;
    }
  }

  void dispatch(const std::shared_ptr<BandedLayer>& layer, int band, int store) {
    if (threads_.empty()) {
      writeBand(layer, band, store);
      return;
    }
    Work work;
    work.store = store;
    work.banded = layer;
    work.band = band;
    queue(std::move(work));
  }

  // One band decoded on its own, or (band -1) the whole layer in order;
  // the last band done finishes the layer.
  void writeBand(const std::shared_ptr<BandedLayer>& shared, int band, int store) {
    BandedLayer& layer = *shared;
    if (band >= 0 && !layer.inOrder && !layer.outOfMemory) {
      uint8_t* rgba = reinterpret_cast<uint8_t*>(stores_[size_t(store)].data());
      const int first = layer.firstRow(band);
      const int n = layer.rowsOf(band);
      int64_t from = 0, count = 0;
      layer.layerRows(first, n, &from, &count);
      if (count > 0 &&
          !layer.decode.runBand(PixelOrder::kRgbaBytes, int32_t(from), int32_t(count), rgba)) {
        layer.inOrder = true;
      } else if (!layer.inOrder) {
        layer.place(rgba, first, n, from, count);
        if (layer.output) layer.output->writeBand(first, n, rgba);
      }
    }
    if (layer.remaining.fetch_sub(1) > 1) {
      giveStore(store);
      return;
    }
    finishBanded(layer, store);
  }

  void finishBanded(BandedLayer& layer, int store) {
    LayerJob& job = *layer.job;
    if (layer.inOrder && !layer.outOfMemory) {
      if (layer.apart) {
        // A band's rows did not line up with their row counts: the layer
        // again, in order, into a file of its own.
        layer.output.reset();
        job.writeError.clear();
        layer.output = writer_.startBands(job.outputName, int(layer.file.width),
                                          int(layer.file.height), &job.writeError);
      }
      decodeInOrder(layer, store);
    } else {
      job.readOrder = layer.decode.finishReads();
    }
    job.pixelsRead = true;
    job.clippedSamples = layer.decode.clippedSamples();
    PreparedLayer prepared;
    if (layer.outOfMemory) {
      job.writeError = "out of memory for a band of its rows";
    } else if (layer.output) {
      job.written = layer.output->finish(&prepared, &job.writeError);
    }
    layer.output.reset();
    job.unchanged = job.written && prepared.unchanged;
    giveStore(store);
    if (layer.shaping) layer.shaping->clipFor.reset();
    commitFirstOfName(job, prepared);
    finish(std::move(layer.job), std::move(prepared));
  }

  void decodeInOrder(BandedLayer& layer, int store) {
    LayerJob& job = *layer.job;
    ShapingRun run = beginShaping(job, layer.shaping.get(), store, nullptr);
    uint8_t* rgba = reinterpret_cast<uint8_t*>(stores_[size_t(store)].data());
    LayerRows rows;
    rows.start(layer.decode, PixelOrder::kRgbaBytes, run.runs.get());
    int64_t decoded = 0;
    // The layer's rows above the written image, and with shaping those
    // below it (a clipping base's alpha is made of them all), pass through
    // the decoder too.
    auto passOver = [&](int64_t to) {
      while (decoded < to) {
        const int32_t n = int32_t(std::min<int64_t>(layer.rows, to - decoded));
        rows.next(rgba, n);
        decoded += n;
      }
    };
    for (int band = 0; band < layer.bands; ++band) {
      const int first = layer.firstRow(band);
      const int n = layer.rowsOf(band);
      int64_t from = 0, count = 0;
      layer.layerRows(first, n, &from, &count);
      if (count > 0) {
        passOver(from);
        rows.next(rgba, int32_t(count));
        decoded += count;
      }
      layer.place(rgba, first, n, from, count);
      if (layer.output) layer.output->writeBand(first, n, rgba);
    }
    if (run.runs) passOver(layer.layer.height);
    job.readOrder = rows.end();
    endShaping(job, layer.shaping.get(), run, store);
  }

  // The written image in the layer's buffer, as -canvas, -trim, -pad and
  // -bleed ask; false when there is nothing to write.
  bool frameLayer(LayerJob& job, uint8_t* rgba) {
    if (!frame_.any()) return true;
    if (job.trimmed && !trimLayer(job, names_, frame_, rgba)) return false;
    if (!job.notWritten.empty()) return false;
    const PixelRect layer = {job.x, job.y, job.width, job.height};
    const bool moved = job.file.left != layer.left || job.file.top != layer.top ||
                       job.file.width != layer.width || job.file.height != layer.height;
    if (moved) frameInPlace(rgba, layer, job.file);
    if (!bleedColours(rgba, job.file.width, job.file.height, frame_.bleedRounds)) {
      job.writeError = "out of memory for the colour bleed";
      return false;
    }
    return true;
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
  const OutputNames& names_;
  const FrameRequest frame_;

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
  std::vector<MaskRows> maskRows_;  // a layer's own mask, beside its store
  std::vector<int> freeLarge_;
  std::vector<int> freeSmall_;
  bool decoderWaiting_ = false;
  std::deque<Work> work_;
  // The calling thread's: layers whose bands are not all queued yet.
  std::deque<std::shared_ptr<BandedLayer>> pending_;
  size_t nextPending_ = 0;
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

namespace {

// What the calling thread keeps for the shaping of the layers to come: the
// masks of the groups being written, and the one clipping base whose
// clipped layers may follow.
struct ShapingState {
  std::map<int, std::shared_ptr<const MaskPlane>> groupMasks;  // null: could not be read
  std::shared_ptr<PlanePool> planes = std::make_shared<PlanePool>();
  std::shared_ptr<ClipAlpha> base;
  int baseIndex = -1;
};

const char kMaskNotRead[] =
    "its channel could not be read (the records do not place the channels, or the mask passes "
    "the memory limit for a layer)";

// Layer `index`'s shaping, before it is decoded.
std::unique_ptr<LayerShaping> shapingFor(const PsdDocument& document, int index,
                                         const LookPlan& looks, LayerJob& job,
                                         ShapingState& state) {
  const LayerLook& look = looks.layers[size_t(index)];
  auto shaping = std::make_unique<LayerShaping>();
  for (int g : look.groupMasks) {
    auto held = state.groupMasks.find(g);
    if (held == state.groupMasks.end()) {
      // Read ahead from its place, on this thread, once for all its layers.
      MaskDecode decode;
      auto plane = std::make_shared<MaskPlane>();
      const bool read = document.planMask(g, looks.groupAreas[size_t(g)], &decode) &&
                        decode.run(plane.get());
      held = state.groupMasks.emplace(g, read ? plane : nullptr).first;
    }
    if (!held->second) addNotRendered(job.notRendered, "mask");
    shaping->groupMasks.push_back(held->second);
    shaping->groupDensities.push_back(document.layerRecord(g)->mask.density);
  }
  shaping->opacities = look.opacities;
  if (look.clipBase >= 0) {
    shaping->clipBase = look.clipBase;
    if (state.baseIndex == look.clipBase) shaping->clipBy = state.base;
  } else {
    state.base.reset();
    state.baseIndex = -1;
  }
  if (look.feedsClip) {
    state.base = std::make_shared<ClipAlpha>(state.planes);
    state.baseIndex = index;
    shaping->clipFor = state.base;
    shaping->ownOpacities = look.ownOpacities;
  }
  return shaping;
}

}  // namespace

bool streamLayers(PsdDocument& document, const NamingOptions& naming, LayerWriter& writer,
                  int writers, std::FILE* out, std::FILE* err,
                  std::vector<LayerOutcome>* outcomes, const std::string& inputName,
                  const ShapeRequest& request, const BandRequest& bands) {
  for (const std::string& warning : document.loadWarnings())
    std::fprintf(err, "quorvex: %s: %s\n", inputName.c_str(), warning.c_str());
  // Which layer is the last to write each name, when only that one writes.
  std::map<std::string, int> lastOfName;
  if (writer.writesLastOfNameOnly()) {
    // Names of their own, given in the same order as the run gives them.
    OutputNames planning(document, naming);
    for (int i = 0; i < document.layerCount(); ++i) {
      const LayerJob planned = planLayer(document, i, planning, request.frame);
      if (wantsPixels(planned) && !planned.namedAfterTrim) lastOfName[planned.outputName] = i;
    }
  }
  const LookPlan looks = planLooks(document, request);
  // The state after the pipeline: a clipping base it holds gives its
  // buffer back to the pipeline. The names before both: the pipeline's
  // writers read them.
  OutputNames names(document, naming);
  Pipeline pipeline(writer, writers, out, err, outcomes, names, request.frame);
  ShapingState state;
  std::set<std::string> seen;
  for (int i = 0; i < document.layerCount(); ++i) {
    auto job = std::make_unique<LayerJob>(planLayer(document, i, names, request.frame));
    const LayerLook& look = looks.layers[size_t(i)];
    job->lookNotes = look.notes;
    job->notRendered = look.notRendered;
    std::unique_ptr<LayerShaping> shaping;
    if (request.any()) shaping = shapingFor(document, i, looks, *job, state);
    // A group's mask is held while its layers are written, and no longer.
    auto ownGroupMask = state.groupMasks.find(i);
    const bool groupMaskUnread = ownGroupMask != state.groupMasks.end() && !ownGroupMask->second;
    if (ownGroupMask != state.groupMasks.end()) state.groupMasks.erase(ownGroupMask);
    if (groupMaskUnread) {
      job->lookNotes.push_back(std::string("mask not applied to its layers: ") + kMaskNotRead);
      addNotRendered(job->notRendered, "mask");
    }
    // A name made once the pixels are trimmed is known only then: such
    // files are put in place in layer order.
    if (wantsPixels(*job) && !job->namedAfterTrim)
      job->firstOfItsName = seen.insert(job->outputName).second;
    if (wantsPixels(*job) && !lastOfName.empty() && !job->namedAfterTrim)
      job->laterLayerWritesName = lastOfName[job->outputName] != i;
    // The buffer takes the layer, then the written image in its place.
    const uint64_t bufferWords =
        std::max(uint64_t(job->width) * uint64_t(job->height),
                 uint64_t(job->file.width) * uint64_t(job->file.height));
    // What the written image holds beyond the layer counts against the
    // document's pixel budget too: a small file must not make a run write
    // terabytes, even of canvases.
    const uint64_t layerWords = uint64_t(job->width) * uint64_t(job->height);
    if (wantsPixels(*job) && bufferWords > layerWords &&
        !document.admitMorePixels(4 * (bufferWords - layerWords))) {
      job->notWritten = "its written image would pass the memory limit for a document of this "
                        "size (256 MiB + 2048 bytes per byte of the file)";
    }
    // A large layer is written in bands, each band's buffer taken as it is
    // queued. One band's room is had here, before the layer is planned, so
    // that a layer without it is reported out of memory as a whole layer is.
    const bool writable = wantsPixels(*job) && job->notWritten.empty();
    const int bandRows = writable ? bandRowsFor(*job, request.frame, bands.rows) : 0;
    const uint64_t bandWords = Pipeline::bandWords(*job, bandRows);
    int store = writable ? pipeline.takeStore(4 * (bandRows > 0 ? bandWords : bufferWords)) : -1;
    bool bandHeld = true;
    if (store >= 0 && bandRows > 0) bandHeld = pipeline.store(store).reserve(bandWords);
    // Only the room beyond the layer's own is taken here; the layer's is
    // taken once its pixels are admitted.
    if (store >= 0 && bandRows == 0 && bufferWords > layerWords &&
        !pipeline.store(store).reserve(bufferWords)) {
      job->notWritten = "out of memory for its written image";
      pipeline.giveStore(store);
      store = -1;
    }
    PixelStatus status = PixelStatus::NotReached;
    LayerDecode decode;
    if (bandRows > 0) {
      document.planNextLayerInBands(&status, &decode);
      if (status == PixelStatus::Decoded && !bandHeld) status = PixelStatus::OutOfMemory;
    } else {
      document.planNextLayer(store >= 0 ? &pipeline.store(store) : nullptr, &status, &decode);
    }
    job->status = status;
    job->maskApplied = look.ownMask && !groupMaskUnread;
    if (store >= 0 && status == PixelStatus::Decoded) {
      if (shaping && look.ownMask) {
        const DocumentArea area{job->x, job->y, int64_t(job->x) + job->width,
                                int64_t(job->y) + job->height};
        shaping->ownDensity = document.layerRecord(i)->mask.density;
        if (!document.planMask(i, area, &shaping->ownMask)) {
          job->lookNotes.push_back(std::string("mask not applied: ") + kMaskNotRead);
          job->maskApplied = false;
          addNotRendered(job->notRendered, "mask");
        }
      }
      if (bandRows > 0) {
        pipeline.writeBanded(std::move(job), store, bandRows, std::move(decode), std::move(shaping));
      } else {
        pipeline.write(std::move(job), store, std::move(decode), std::move(shaping));
      }
      continue;
    }
    // A layer of no pixels clips what is clipped to it away entirely.
    if (shaping && shaping->clipFor && (job->width <= 0 || job->height <= 0) &&
        status == PixelStatus::Decoded) {
      shaping->clipFor->none(job->x, job->y);
      shaping->clipFor.reset();
    }
    // A group's mask goes to its layers; any other layer's only to its file.
    const int32_t section = document.layerRecord(i)->sectionType;
    if (section != 1 && section != 2) job->maskApplied = false;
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
