// -list: what a run would write, without writing it. The layer records say
// it all unless an option makes the files depend on the pixels: -trim, which
// leaves out a layer with no visible pixel and, with -metatofn, names the
// file after the trimmed box. Then the plan decodes every layer through the
// streaming export, writing nothing. Either way the outcomes are collected
// as the run would report them.
#pragma once

#include <string>
#include <vector>

#include "naming/layer_names.h"
#include "pipeline/layer_looks.h"
#include "pipeline/run_report.h"
#include "psd/psd_document.h"

enum class PlanSource {
  kRecords,  // the records only: no pixel is decoded
  kPixels,   // every layer decoded, nothing written
};

bool filesDependOnPixels(const NamingOptions& naming, const ShapeRequest& shaping);

// One outcome per layer of the opened document, in layer order, as the run
// would give them, with kPlanned for each layer it would write. Only what
// the records cannot show is left out: a failed write, or memory that
// cannot be had. `writers` as for streamLayers, used with kPixels.
std::vector<LayerOutcome> planRun(PsdDocument& opened, const NamingOptions& naming,
                                  const ShapeRequest& shaping, PlanSource source, int writers);

// The files of `outcomes` (planned or written), each once, in
// the place of the last layer that writes it.
std::vector<std::string> filesOf(const std::vector<LayerOutcome>& outcomes);
