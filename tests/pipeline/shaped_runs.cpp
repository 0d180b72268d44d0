/*
 * Runs a built document through streamLayers with a MemoryWriter and a ReportPrinter over
 * temporary files, and gathers the files written, the error text and each layer's outcome into a
 * Shaped. shapeEveryWay repeats one request over several writer counts and band sizes and checks
 * that the files and error text match the first run. The remaining helpers build the layers and
 * masks the shaping tests feed in.
 */
#include "shaped_runs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "cli/report_printer.h"
#include "naming/layer_names.h"
#include "pipeline/stream_export.h"
#include "psd/psd_document.h"
#include "test_support.h"

// Names carry layer numbers unless metatofn is set, hence keys such as "0-m.tga". A document that
// fails to open adds a test failure and yields an empty Shaped. Standard output is thrown away;
// only the error stream is kept.
Shaped shape(const Bytes& document, const ShapeRequest& request, int writers, bool metatofn,
             int bandRows) {
  PsdDocument doc;
  Shaped result;
  if (!doc.openFromMemory(document.data(), document.size())) {
    ADD_FAILURE() << doc.loadErrorText();
    return result;
  }
  NamingOptions naming;
  naming.layernum = !metatofn;
  naming.metatofn = metatofn;
  MemoryWriter writer;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  ReportPrinter printer(out.get(), err.get(), "the input", &result.outcomes);
  EXPECT_TRUE(streamLayers(doc, naming, writer, writers, printer, request, BandRequest{bandRows}));
  result.files = writer.files;
  result.err = streamContents(err.get());
  return result;
}

Shaped shapeEveryWay(const Bytes& document, const ShapeRequest& request, bool metatofn) {
  const Shaped first = shape(document, request, 0, metatofn);
  // Pairs of {writers, band rows}: 1 and 3 writers unbanded, 0 writers in bands of one row, 3
  // writers in bands of two. Outcomes are not compared; the unbanded 0-writer run is returned.
  const int ways[][2] = {{1, 0}, {3, 0}, {0, 1}, {3, 2}};
  for (const auto& way : ways) {
    const Shaped again = shape(document, request, way[0], metatofn, way[1]);
    EXPECT_EQ(again.files, first.files) << way[0] << " writers, bands of " << way[1];
    EXPECT_EQ(again.err, first.err) << way[0] << " writers, bands of " << way[1];
  }
  return first;
}

// The fourth byte of each RGBA pixel: 8 bytes give 2 alphas, from bytes 3 and 7.
std::vector<int> alphaOf(const Bytes& rgba) {
  std::vector<int> out;
  for (size_t i = 3; i < rgba.size(); i += 4) out.push_back(rgba[i]);
  return out;
}

TestLayer pixels(int32_t left, int32_t top, int32_t w, int32_t h, const Bytes& alpha,
                 const std::string& name) {
  // layerAt takes top, left, bottom, right, not this function's order: pixels(2, 1, 4, 2, ...)
  // gives layerAt(1, 2, 3, 6, ...).
  TestLayer layer = layerAt(top, left, top + h, left + w, name);
  const size_t n = size_t(w) * size_t(h);
  layer.channels = {rawChannel(-1, alpha), rawChannel(0, filled(n, 10)), rawChannel(1, filled(n, 20)),
                    rawChannel(2, filled(n, 30))};
  return layer;
}

void addMask(TestLayer& layer, const TestMask& mask, const Bytes& values, int16_t id) {
  layer.maskData = maskData(mask);
  // The mask's samples go after the alpha and colour channels, under id -2 unless another is
  // given.
  layer.channels.push_back(rawChannel(id, values));
}

TestMask maskAt(int32_t left, int32_t top, int32_t w, int32_t h, uint8_t defaultColour) {
  TestMask m;
  m.left = left;
  m.top = top;
  // Width and height become edges: maskAt(3, 1, 2, 1, ...) covers x 3 and 4 on row 1.
  m.right = left + w;
  m.bottom = top + h;
  m.defaultColour = defaultColour;
  return m;
}
