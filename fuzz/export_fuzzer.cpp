// libFuzzer target: load any bytes as a document and export every layer
// into memory, exactly as the command line would write them.
#include <cstdint>
#include <cstdlib>

#include "fuzz/memory_layer_writer.h"
#include "psd/psd_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PsdDocument document;
  // Each pixel of the budget costs time in this instrumented build: one
  // 256 MiB layer takes about 10 s to encode, which libFuzzer would take for
  // a hang. A smaller base keeps every input well under a second; the share
  // that grows with the file is kept, so work growing faster than the file
  // still shows as a timeout.
  ReadLimits limits;
  limits.pixelBudgetBase = uint64_t{32} << 20;
  document.setLimits(limits);
  if (!document.loadFromMemory(data, size)) {
    if (document.layerCount() != 0) std::abort();
    return 0;
  }
  // A layer has a buffer exactly when it says it was decoded.
  for (int i = 0; i < document.layerCount(); ++i) {
    int w = 0, h = 0, x = 0, y = 0;
    const bool hasPixels = document.layerPixels(i, w, h, x, y) != nullptr;
    if (hasPixels != (document.layerPixelStatus(i) == PixelStatus::Decoded)) std::abort();
  }
  // Every naming form gets exercised; the choice only has to be repeatable.
  NamingOptions naming;
  naming.metatofn = size % 3 == 1;
  naming.layernum = size % 3 == 2;
  if (size % 2) naming.prefix = "p/";
  MemoryLayerWriter writer;
  exportToMemory(document, naming, writer);
  if (writer.badEncodings != 0) std::abort();
  return 0;
}
