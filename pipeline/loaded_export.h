// The export over a document loaded whole, one layer after the other on the
// calling thread: the reference the streaming export (stream_export.h) is
// held to by the tests and the fuzzer, outcome for outcome and byte for
// byte. Nothing is shaped or framed here.
#pragma once

#include "naming/layer_names.h"
#include "output/layer_writer.h"
#include "pipeline/run_report.h"
#include "psd/psd_document.h"

// Returns false when some layer that should have been written was not: the
// run then ends with status 1. What became of each layer goes to `report`,
// in layer order.
bool exportLayers(PsdDocument& document, const NamingOptions& naming, LayerWriter& writer,
                  RunReport& report);
