// The per-layer part of a run: one report line per layer on `out`, each
// layer with pixels written through a LayerWriter, reasons on `err`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/layer_names.h"
#include "psd/psd_document.h"

class LayerWriter {
 public:
  virtual ~LayerWriter() = default;
  // rgba: width x height pixels, top row first. On false, `error` says why.
  virtual bool write(const std::string& name, int width, int height, const uint8_t* rgba,
                     std::string* error) = 0;
};

// Writes TGA files on disk.
class FileLayerWriter : public LayerWriter {
 public:
  bool write(const std::string& name, int width, int height, const uint8_t* rgba,
             std::string* error) override;
};

// Returns false when some layer that should have been written was not: the
// run then ends with status 1.
bool exportLayers(PsdDocument& document, const NamingOptions& naming, LayerWriter& writer,
                  std::FILE* out, std::FILE* err);
