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

#include "naming/layer_names.h"
#include "output/layer_writer.h"
#include "pipeline/layer_looks.h"
#include "pipeline/run_report.h"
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
