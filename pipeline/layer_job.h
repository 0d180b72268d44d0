// One layer's part of a run, shared by the export of a loaded document and
// the streaming export: what is decided from its record before its pixels
// are decoded, and what is known of it once it is written or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "naming/layer_names.h"
#include "naming/output_names.h"
#include "psd/psd_document.h"
#include "shape/layer_frame.h"

struct LayerJob {
  int index = 0;
  NameCopy name;
  int width = 0, height = 0, x = 0, y = 0;
  bool hidden = false;
  bool groupRecord = false;  // a group's divider or own record, never a file
  // The written image's rectangle on the canvas: the layer's unless framed.
  // Under -trim it is the most the trimmed image can take until the
  // pixels are read, and its name is made then when the name holds the
  // position.
  PixelRect file;
  bool trimmed = false;
  bool namedAfterTrim = false;
  bool emptyAfterTrim = false;
  // Why it is passed over on request (-visible); empty: it is not.
  std::string skipped;
  // Decided from the record: the file to write, or why the layer, if it has
  // pixels, cannot be written (empty for a layer of no size).
  std::string outputName;
  std::string notWritten;
  // No earlier layer has this output name, so its file may be put in place
  // as soon as it is written, out of layer order.
  bool firstOfItsName = false;
  // A later layer writes the same name, and the writer writes only the
  // last: this one is decoded and reported, never written.
  bool laterLayerWritesName = false;
  // Known once decoded and written.
  PixelStatus status = PixelStatus::NotReached;
  bool written = false;
  bool committed = false;
  bool pixelsRead = false;
  uint64_t readOrder = 0;  // its place among the layers read
  uint64_t clippedSamples = 0;  // 32-bit colour samples above 1.0
  std::string writeError;
  // What the options did and did not do to the layer's look: lines for
  // standard error, and for the manifest whether its own mask was applied
  // and what its file lacks.
  std::vector<std::string> lookNotes;
  bool maskApplied = false;
  std::vector<std::string> notRendered;
};

// Layers are planned in index order, each once, as `names` wants.
LayerJob planLayer(PsdDocument& document, int index, OutputNames& names,
                   const FrameRequest& frame = FrameRequest());

// Under -trim, once the pixels are read: the file's rectangle and name
// from the trimmed box, or why it cannot be written. False when the layer
// has no pixel with alpha above 0. May run on several threads at once.
bool trimLayer(LayerJob& job, const OutputNames& names, const FrameRequest& frame,
               const uint8_t* rgba);

// Whether the layer gets a file if its pixels can be had.
inline bool wantsPixels(const LayerJob& job) { return !job.outputName.empty(); }
