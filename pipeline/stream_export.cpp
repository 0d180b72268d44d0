#include "pipeline/stream_export.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/banded_layer.h"
#include "pipeline/layer_job.h"
#include "pipeline/shaping_plan.h"
#include "psd/layer_tree.h"
#include "psd/pixel_budget.h"

DocumentStream::DocumentStream(PsdDocument& opened, const NamingOptions& naming,
                               LayerWriter& writer, RunReport& report,
                               const ShapeRequest& shaping, const BandRequest& bands)
    : document_(opened),
      report_(report),
      request_(shaping),
      bands_(bands),
      looks_(planLooks(opened, shaping)),
      names_(opened, naming),
      run_(writer, report, opened.limits(), names_, shaping.frame) {
  for (const std::string& warning : opened.loadWarnings()) report.documentWarning(warning);
  // Which layer is the last to write each name, when only that one writes.
  if (writer.writesLastOfNameOnly()) {
    // Names of their own, given in the same order as the run gives them.
    OutputNames planning(opened, naming);
    for (int i = 0; i < opened.layerCount(); ++i) {
      const LayerJob planned = planLayer(opened, i, planning, shaping.frame);
      if (wantsPixels(planned) && !planned.namedAfterTrim) lastOfName_[planned.outputName] = i;
    }
  }
}

DocumentStream::~DocumentStream() {
  // A clipping base the shaping still holds gives its buffer back first.
  state_ = ShapingState();
  run_.waitUntilIdle();
}

void DocumentStream::queueLayers(Pipeline& pipeline) {
  PsdDocument& document = document_;
  const ShapeRequest& request = request_;
  for (int i = 0; i < document.layerCount(); ++i) {
    auto job = std::make_unique<LayerJob>(planLayer(document, i, names_, request.frame));
    const LayerLook& look = looks_.layers[size_t(i)];
    job->lookNotes = look.notes;
    job->notRendered = look.notRendered;
    std::unique_ptr<LayerShaping> shaping;
    if (request.any()) shaping = shapingFor(document, i, looks_, *job, state_);
    // A group's mask is held while its layers are written, and no longer.
    auto ownGroupMask = state_.groupMasks.find(i);
    const bool groupMaskUnread = ownGroupMask != state_.groupMasks.end() && !ownGroupMask->second;
    if (ownGroupMask != state_.groupMasks.end()) state_.groupMasks.erase(ownGroupMask);
    if (groupMaskUnread) {
      job->lookNotes.push_back(std::string("mask not applied to its layers: ") + kMaskNotRead);
      addNotRendered(job->notRendered, "mask");
    }
    // A name made once the pixels are trimmed is known only then: such
    // files are put in place in layer order.
    if (wantsPixels(*job) && !job->namedAfterTrim)
      job->firstOfItsName = seen_.insert(job->outputName).second;
    if (wantsPixels(*job) && !lastOfName_.empty() && !job->namedAfterTrim)
      job->laterLayerWritesName = lastOfName_[job->outputName] != i;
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
                        "size (" + pixelBudgetText(document.limits()) + ")";
    }
    // A large layer is written in bands, each band's buffer taken as it is
    // queued. One band's room is had here, before the layer is planned, so
    // that a layer without it is reported out of memory as a whole layer is.
    const bool writable = wantsPixels(*job) && job->notWritten.empty();
    const int bandRows = writable ? bandRowsFor(*job, request.frame, bands_.rows) : 0;
    const uint64_t bufferBandWords = bandWords(*job, bandRows);
    int store = writable ? pipeline.takeStore(4 * (bandRows > 0 ? bufferBandWords : bufferWords)) : -1;
    bool bandHeld = true;
    if (store >= 0 && bandRows > 0) bandHeld = pipeline.store(store).reserve(bufferBandWords);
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
        pipeline.writeBanded(run_, std::move(job), store, bandRows, std::move(decode),
                             std::move(shaping));
      } else {
        pipeline.write(run_, std::move(job), store, std::move(decode), std::move(shaping));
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
    if (!isGroupRecord(*document.layerRecord(i))) job->maskApplied = false;
    if (store >= 0) pipeline.giveStore(store);
    pipeline.skip(run_, std::move(job));
  }
  // What the calling thread holds for the layers to come is let go.
  state_ = ShapingState();
}

bool DocumentStream::done() {
  return run_.commit().reportedAll(document_.layerCount()) && run_.idle();
}

bool DocumentStream::finish() {
  run_.commit().waitUntilReported(document_.layerCount());
  run_.waitUntilIdle();
  const bool allWritten = run_.commit().allWritten();
  if (!document_.inputChanged()) return allWritten;
  std::vector<int> mixed;
  for (const auto& layer : run_.commit().layersRead())
    if (document_.mayMixOldAndNew(layer.second)) mixed.push_back(layer.first);
  report_.inputChanged(mixed);
  return false;
}

bool streamLayers(PsdDocument& opened, const NamingOptions& naming, LayerWriter& writer,
                  int writers, RunReport& report, const ShapeRequest& shaping,
                  const BandRequest& bands) {
  Pipeline pipeline(writers);
  DocumentStream stream(opened, naming, writer, report, shaping, bands);
  stream.queueLayers(pipeline);
  pipeline.close();
  return stream.finish();
}
