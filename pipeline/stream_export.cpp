#include "pipeline/stream_export.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/banded_layer.h"
#include "pipeline/layer_job.h"
#include "pipeline/pipeline.h"
#include "pipeline/shaping_plan.h"
#include "psd/layer_tree.h"
#include "psd/pixel_budget.h"

bool streamLayers(PsdDocument& document, const NamingOptions& naming, LayerWriter& writer,
                  int writers, RunReport& report, const ShapeRequest& request,
                  const BandRequest& bands) {
  for (const std::string& warning : document.loadWarnings()) report.documentWarning(warning);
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
  Pipeline pipeline(writer, writers, report, document.limits(), names, request.frame);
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
                        "size (" + pixelBudgetText(document.limits()) + ")";
    }
    // A large layer is written in bands, each band's buffer taken as it is
    // queued. One band's room is had here, before the layer is planned, so
    // that a layer without it is reported out of memory as a whole layer is.
    const bool writable = wantsPixels(*job) && job->notWritten.empty();
    const int bandRows = writable ? bandRowsFor(*job, request.frame, bands.rows) : 0;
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
    if (!isGroupRecord(*document.layerRecord(i))) job->maskApplied = false;
    if (store >= 0) pipeline.giveStore(store);
    pipeline.skip(std::move(job));
  }
  std::vector<std::pair<int, uint64_t>> read;
  const bool allWritten = pipeline.close(&read);
  if (!document.inputChanged()) return allWritten;
  std::vector<int> mixed;
  for (const auto& layer : read)
    if (document.mayMixOldAndNew(layer.second)) mixed.push_back(layer.first);
  report.inputChanged(mixed);
  return false;
}
