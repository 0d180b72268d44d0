// The streaming export: the calling thread reads the layers in file order,
// placing each in the file and giving it a buffer, while a pool of writers
// decodes, encodes and writes the ones before, side by side; each buffer
// goes back to the calling thread once its layer's file is written (the
// engine is pipeline.h). Outcomes and files are exactly those of
// exportLayers over the loaded document, in the same order: a finished
// layer waits for the ones before it to be reported, and a layer whose
// output name an earlier layer had is put in place only after that one, so
// the later file is the one that stays.
//
// At most writers + 1 buffers exist at once, whatever the document holds,
// and some 32 small ones for layers of 256 KiB or less; a layer that cannot
// be written is only passed over. A layer of more rows than a band (a few
// MiB) takes such buffers a band at a time, not whole, unless -trim or
// -bleed asks for all of it at once. Shaping holds besides the masks
// of the layers in flight (a byte a pixel, inside each layer), the mask of
// each group being written (inside its layers) and the alpha of one
// clipping base while layers clipped to it follow.
#pragma once

#include <map>
#include <set>
#include <string>

#include "naming/layer_names.h"
#include "naming/output_names.h"
#include "output/layer_writer.h"
#include "pipeline/document_run.h"
#include "pipeline/layer_looks.h"
#include "pipeline/pipeline.h"
#include "pipeline/run_report.h"
#include "pipeline/shaping_plan.h"
#include "psd/psd_document.h"

// With writers == 0 every layer is written on the calling thread. Returns
// false when the run must end with status 1; what became of each layer goes
// to `report`, in layer order. When the input changed while it was read,
// the report is told which layers may mix old and new content, and the
// result is false.
// `shaping` says which steps of shape/layer_shape.h each layer goes
// through on its writer thread; with none, the layers' own channels are
// written as they are.
// A layer of more rows than a band (a few MiB of pixels, from its width;
// `rows` when given) is decoded, shaped and written a band at a time: its
// bands side by side on the writers where its channels allow it, else in
// order on one writer. Not under -trim or -bleed, which need the whole
// layer at once.
struct BandRequest {
  int rows = 0;
};

bool streamLayers(PsdDocument& opened, const NamingOptions& naming, LayerWriter& writer,
                  int writers, RunReport& report, const ShapeRequest& shaping = ShapeRequest(),
                  const BandRequest& bands = BandRequest());

// One document's layers through a pipeline that may carry several
// documents at once: what streamLayers does, in steps. The document, the
// writer and the report must outlive it; it waits on destruction until no
// writer holds anything of it.
class DocumentStream {
 public:
  DocumentStream(PsdDocument& opened, const NamingOptions& naming, LayerWriter& writer,
                 RunReport& report, const ShapeRequest& shaping = ShapeRequest(),
                 const BandRequest& bands = BandRequest());
  ~DocumentStream();
  DocumentStream(const DocumentStream&) = delete;
  DocumentStream& operator=(const DocumentStream&) = delete;

  // Plans every layer in file order and hands each to the pipeline's
  // writers; returns once the last is handed over (its bands may wait for
  // Pipeline::queueAllBands()).
  void queueLayers(Pipeline& pipeline);
  // Whether every layer is reported and no writer holds anything of it.
  bool done();
  // Waits for that (the pipeline must have queued all its bands); then
  // what streamLayers returns, the input's change reported.
  bool finish();

 private:
  PsdDocument& document_;
  RunReport& report_;
  const ShapeRequest request_;
  const BandRequest bands_;
  const LookPlan looks_;
  // Before the run: the writers read the names.
  OutputNames names_;
  DocumentRun run_;
  std::map<std::string, int> lastOfName_;
  std::set<std::string> seen_;
  // What the calling thread keeps for the shaping of the layers to come.
  ShapingState state_;
};
