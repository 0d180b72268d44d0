// The manifest: one JSON document describing a run, for the scripts that
// feed on it. The document's header and error, then one object per layer
// with its real names, its place among the groups, its geometry and blend
// settings, and what became of it: the file written, or why not.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pipeline/run_report.h"
#include "psd/psd_document.h"

// `document` as the run loaded it (or failed to), `outcomes` as the report
// gave them, one per layer in index order (none when loading failed).
std::string manifestText(const std::string& input, const PsdDocument& document,
                         const std::vector<LayerOutcome>& outcomes);

// -outdir: one JSON object whose "documents" array holds each document's
// manifest, as manifestText() gives it, in the order added.
class ManifestOfDocuments {
 public:
  ManifestOfDocuments();
  ~ManifestOfDocuments();
  void add(const std::string& input, const PsdDocument& document,
           const std::vector<LayerOutcome>& outcomes);
  std::string text() const;

 private:
  struct Documents;
  std::unique_ptr<Documents> documents_;
};
