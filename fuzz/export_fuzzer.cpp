// libFuzzer target: load any bytes as a document and export every layer
// into memory, exactly as the command line would write them; then the same
// streaming, which must write the same layers; and the manifest of the run.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/manifest.h"
#include "app/stream_export.h"
#include "fuzz/memory_layer_writer.h"
#include "psd/psd_document.h"

namespace {

// Each pixel of the budget costs time in this instrumented build: one
// 256 MiB layer takes about 10 s to encode, which libFuzzer would take for
// a hang. A smaller base keeps every input well under a second; the share
// that grows with the file is kept, so work growing faster than the file
// still shows as a timeout.
ReadLimits fuzzLimits() {
  ReadLimits limits;
  limits.pixelBudgetBase = uint64_t{32} << 20;
  return limits;
}

// The manifest and the second, streaming export are linear in the layers,
// but under the sanitizers documents of thousands of layers would starve
// the rest; what they check is all there in a few hundred.
constexpr int kManifestLayers = 512;
constexpr int kStreamedLayers = 1024;

bool sameLayers(const std::vector<WrittenLayer>& a, const std::vector<WrittenLayer>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].width != b[i].width || a[i].height != b[i].height)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PsdDocument document;
  document.setLimits(fuzzLimits());
  if (!document.loadFromMemory(data, size)) {
    if (document.layerCount() != 0) std::abort();
    manifestText("fuzz.psd", document, {});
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
  std::vector<LayerOutcome> outcomes;
  const bool allWritten = exportToMemory(document, naming, writer, &outcomes);
  if (writer.badEncodings != 0) std::abort();
  if (outcomes.size() != size_t(document.layerCount())) std::abort();
  if (document.layerCount() <= kManifestLayers) manifestText("fuzz.psd", document, outcomes);

  // On the calling thread, so that a run is repeatable.
  if (document.layerCount() > kStreamedLayers) return 0;
  PsdDocument streamed;
  streamed.setLimits(fuzzLimits());
  if (!streamed.openFromMemory(data, size)) std::abort();
  MemoryLayerWriter streamWriter;
  if (streamToMemory(streamed, naming, streamWriter) != allWritten) std::abort();
  if (!sameLayers(writer.written, streamWriter.written)) std::abort();
  return 0;
}
