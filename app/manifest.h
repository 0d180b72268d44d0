// The manifest: one JSON document describing a run, for the scripts that
// feed on it. The document's header and error, then one object per layer
// with its real names, its place among the groups, its geometry and blend
// settings, and what became of it: the file written, or why not.
#pragma once

#include <string>
#include <vector>

#include "app/layer_report.h"
#include "psd/psd_document.h"

// `document` as the run loaded it (or failed to), `outcomes` as the report
// gave them, one per layer in index order (none when loading failed).
std::string manifestText(const std::string& input, const PsdDocument& document,
                         const std::vector<LayerOutcome>& outcomes);

// Text as UTF-8 where each byte that is not part of a valid sequence is
// replaced by U+FFFD.
std::string validUtf8(const std::string& bytes);

// For each layer record, the index of the record that names the innermost
// group around it, or -1 at the top level. A group is a divider record
// (section type 3), the group's layers, then the record with the group's
// name (type 1 or 2). A divider's parent is its own group's record; records
// of a group without such a record get -1; a group record without a divider
// is a group with no layers.
std::vector<int> groupParents(const PsdDocument& document);
