// One layer's part of a run, shared by the export of a loaded document and
// the streaming export: what is decided from its record before its pixels
// are decoded, and the lines it prints once it is written or not.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "app/layer_names.h"
#include "psd/psd_document.h"

struct LayerJob {
  int index = 0;
  NameCopy name;
  int width = 0, height = 0, x = 0, y = 0;
  bool hidden = false;
  // Decided from the record: the file to write, or why the layer, if it has
  // pixels, cannot be written (empty for a layer of no size).
  std::string outputName;
  std::string notWritten;
  // No earlier layer has this output name, so its file may be put in place
  // as soon as it is written, out of layer order.
  bool firstOfItsName = false;
  // Where its data, and that of every layer before it, ends in the file.
  uint64_t dataEnd = 0;
  // Known once decoded and written.
  PixelStatus status = PixelStatus::NotReached;
  bool written = false;
  bool committed = false;
  std::string writeError;
};

LayerJob planLayer(PsdDocument& document, int index, const NamingOptions& naming);

// Whether the layer gets a file if its pixels can be had.
inline bool wantsPixels(const LayerJob& job) { return !job.outputName.empty(); }

// 0xAARRGGBB words become the bytes red, green, blue, alpha, in place.
void rewriteToRgba(PackedPixel* pixels, uint64_t count);

// Output names written so far, to say when a later layer replaces a file.
using WrittenNames = std::map<std::string, int>;

// The layer's report line on `out` and its reasons on `err`, in the order
// the run has always printed them. False when the run must end with
// status 1 because of this layer.
bool reportLayer(const LayerJob& job, WrittenNames& writtenBy, std::FILE* out, std::FILE* err);
