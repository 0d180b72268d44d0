// -canvas, -trim, -pad and -bleed over documents built here: each written
// image against the layer's pixels where it covers it, the same whatever the
// number of writers; and the options on the command line, and the written
// images held to the pixel budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report_printer.h"
#include "naming/layer_names.h"
#include "pipeline/layer_looks.h"
#include "pipeline/run_report.h"
#include "pipeline/stream_export.h"
#include "psd/psd_document.h"
#include "shape/alpha_bleed.h"
#include "shape/layer_frame.h"
#include "shaped_runs.h"
#include "test_support.h"

namespace {

// Each file's pixel at (x, y) of its own image, as red, green, blue, alpha.
std::vector<int> pixelAt(const Bytes& rgba, int width, int x, int y) {
  const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

ShapeRequest framed(FrameMode mode, int64_t pad = 0, uint32_t bleed = 0) {
  ShapeRequest r;
  r.frame.mode = mode;
  r.frame.pad = pad;
  r.frame.bleedRounds = bleed;
  return r;
}

// A 6 x 4 canvas; a 3 x 2 layer at (-1, 3), half above the left and
// bottom edges; a 2 x 2 one wholly right of the canvas.
TestDocument framingDocument() {
  TestDocument doc;
  doc.width = 6;
  doc.height = 4;
  doc.layers = {pixels(-1, 3, 3, 2, {1, 2, 3, 4, 5, 6}, "edge"), pixels(9, 0, 2, 2, {9, 9, 9, 9}, "out")};
  return doc;
}

TEST(Framing, CanvasCutsAndPlacesEveryLayer) {
  const Shaped run = shapeEveryWay(framingDocument().build(), framed(FrameMode::kCanvas), true);
  const Bytes& edge = run.files["0-x0_y0_edge.tga"];
  ASSERT_EQ(edge.size(), 6u * 4 * 4);
  // Only the layer's top row, from its second pixel, is on the canvas.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool covered = y == 3 && x < 2;
      const std::vector<int> expected =
          covered ? std::vector<int>{10, 20, 30, 2 + x} : std::vector<int>{0, 0, 0, 0};
      EXPECT_EQ(pixelAt(edge, 6, x, y), expected) << x << ", " << y;
    }
  }
  EXPECT_EQ(run.files["1-x0_y0_out.tga"], Bytes(6 * 4 * 4, 0));
  ASSERT_EQ(run.outcomes.size(), 2u);
  const PixelRect& rect = run.outcomes[0].fileRect;
  EXPECT_EQ(std::vector<int64_t>({rect.left, rect.top, rect.width, rect.height}),
            std::vector<int64_t>({0, 0, 6, 4}));
  // The layer's own geometry stays in the outcome, as in the report.
  EXPECT_EQ(run.outcomes[0].x, -1);
}

TEST(Framing, TrimPadAndEmptyLayers) {
  TestDocument doc;
  doc.width = doc.height = 8;
  // Alpha above 0 only at (3, 2) and (4, 3) of a 4 x 3 layer at (2, 1).
  doc.layers = {pixels(2, 1, 4, 3, {0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 8, 0}, "dots"),
                pixels(0, 0, 2, 2, {0, 0, 0, 0}, "clear")};
  const Shaped trimmed = shapeEveryWay(doc.build(), framed(FrameMode::kTrim), true);
  EXPECT_EQ(trimmed.files.size(), 1u);
  const Bytes& dots = trimmed.files["0-x3_y2_dots.tga"];
  ASSERT_EQ(dots.size(), 2u * 2 * 4);
  EXPECT_EQ(alphaOf(dots), (std::vector<int>{7, 0, 0, 8}));
  ASSERT_EQ(trimmed.outcomes.size(), 2u);
  EXPECT_EQ(trimmed.outcomes[1].status, LayerOutcome::Status::kEmpty);
  EXPECT_NE(trimmed.err.find("layer 1 (\"clear\") not written: it is empty after trimming"),
            std::string::npos)
      << trimmed.err;

  const Shaped padded = shapeEveryWay(doc.build(), framed(FrameMode::kTrim, 2), true);
  const Bytes& paddedDots = padded.files["0-x1_y0_dots.tga"];
  ASSERT_EQ(paddedDots.size(), 6u * 6 * 4);
  EXPECT_EQ(pixelAt(paddedDots, 6, 2, 2), (std::vector<int>{10, 20, 30, 7}));
  EXPECT_EQ(pixelAt(paddedDots, 6, 0, 0), (std::vector<int>{0, 0, 0, 0}));

  // Padding alone grows the layer's own rectangle; a layer of no visible
  // pixel is still written then.
  const Shaped padOnly = shapeEveryWay(doc.build(), framed(FrameMode::kLayer, 1), true);
  EXPECT_EQ(padOnly.files["0-x1_y0_dots.tga"].size(), 6u * 5 * 4);
  const Bytes& clear = padOnly.files["1-x-1_y-1_clear.tga"];
  ASSERT_EQ(clear.size(), 4u * 4 * 4);
  // Its own pixels keep their colour; the border is (0, 0, 0, 0).
  EXPECT_EQ(pixelAt(clear, 4, 1, 1), (std::vector<int>{10, 20, 30, 0}));
  EXPECT_EQ(pixelAt(clear, 4, 3, 2), (std::vector<int>{0, 0, 0, 0}));
}

TEST(Framing, MasksComeBeforeTheTrim) {
  TestDocument doc;
  doc.width = doc.height = 8;
  TestLayer layer = pixels(0, 0, 4, 1, {255, 255, 255, 255}, "m");
  // The mask hides all but the third pixel.
  addMask(layer, maskAt(0, 0, 4, 1, 0), {0, 0, 255, 0});
  doc.layers = {layer};
  ShapeRequest request = framed(FrameMode::kTrim);
  request.masks = true;
  const Shaped run = shapeEveryWay(doc.build(), request, true);
  EXPECT_EQ(run.files.size(), 1u);
  EXPECT_EQ(alphaOf(run.files["0-x2_y0_m.tga"]), std::vector<int>{255});
}

TEST(Framing, BleedAfterTheCanvas) {
  TestDocument doc;
  doc.width = 3;
  doc.height = 1;
  // One opaque pixel at (1, 0): every other pixel of the canvas takes its
  // colour and stays transparent.
  doc.layers = {pixels(1, 0, 1, 1, {255}, "dot")};
  const Shaped run = shapeEveryWay(doc.build(), framed(FrameMode::kCanvas, 1, kBleedAll), true);
  const Bytes& dot = run.files["0-x-1_y-1_dot.tga"];
  ASSERT_EQ(dot.size(), 5u * 3 * 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(pixelAt(dot, 5, x, y), (std::vector<int>{10, 20, 30, x == 2 && y == 1 ? 255 : 0}));
  // One round reaches only the neighbours.
  const Shaped once = shapeEveryWay(doc.build(), framed(FrameMode::kCanvas, 1, 1), true);
  EXPECT_EQ(pixelAt(once.files["0-x-1_y-1_dot.tga"], 5, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixelAt(once.files["0-x-1_y-1_dot.tga"], 5, 1, 0), (std::vector<int>{10, 20, 30, 0}));
}

TEST(Framing, CommandLine) {
  ScratchDir dir;
  TestDocument doc = framingDocument();
  doc.layers.push_back(pixels(0, 0, 2, 2, {0, 0, 0, 0}, "clear"));
  writeFile(dir.file("in.psd"), doc.build());
  const std::vector<std::vector<std::string>> usageErrors = {
      {"-canvas", "-trim", "in.psd"}, {"-pad", "4097", "in.psd"}, {"-pad", "-1", "in.psd"},
      {"-pad", "all", "in.psd"},      {"-bleed", "x", "in.psd"},  {"-bleed", "4097", "in.psd"},
      {"-bleed"}};
  for (const auto& args : usageErrors) {
    const RunResult run = runQuorvex(args, dir.path());
    if (args.size() < 2) {
      EXPECT_EQ(run.status, 2) << args[0];
      continue;
    }
    EXPECT_EQ(run.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  const char* most[] = {"q", "-pad", "4096", "-bleed", "all", "in.psd"};
  const CommandLine line = parseCommandLine(int(std::size(most)), most);
  EXPECT_EQ(line.pad, 4096);
  EXPECT_EQ(line.bleed, kBleedEverywhere);

  // -list names what the run writes, the empty layer left out; the run's
  // status stays 0 for it.
  ScratchDir out;
  const std::string input = dir.file("in.psd");
  const RunResult list = runQuorvex({"-list", "-trim", "-metatofn", input, "t_"}, out.path());
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "t_0-x-1_y3_edge.tga\nt_1-x9_y0_out.tga\n");
  const RunResult run = runQuorvex({"-trim", "-metatofn", input, "t_"}, out.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(out.list(), (std::vector<std::string>{"t_0-x-1_y3_edge.tga", "t_1-x9_y0_out.tga"}));
}

TEST(Framing, WrittenImagesCountAgainstThePixelBudget) {
  // Canvases of 30 x 30 (3600 bytes) under a budget of 4096: the first
  // 1 x 1 layer's fits, the second's does not.
  TestDocument doc;
  doc.width = doc.height = 30;
  doc.layers = {pixels(0, 0, 1, 1, {255}, "a"), pixels(0, 0, 1, 1, {255}, "b")};
  const Bytes bytes = doc.build();
  PsdDocument opened;
  ReadLimits limits;
  limits.pixelBudgetBase = 4096;
  limits.pixelBudgetPerInputByte = 0;
  opened.setLimits(limits);
  ASSERT_TRUE(opened.openFromMemory(bytes.data(), bytes.size()));
  MemoryWriter writer;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  std::vector<LayerOutcome> outcomes;
  ReportPrinter printer(out.get(), err.get(), "the input", &outcomes);
  EXPECT_FALSE(streamLayers(opened, NamingOptions(), writer, 0, printer, framed(FrameMode::kCanvas)));
  EXPECT_EQ(writer.files.size(), 1u);
  EXPECT_EQ(writer.files["a.tga"].size(), 30u * 30 * 4);
  EXPECT_NE(streamContents(err.get()).find("layer 1 (\"b\") not written: its written image would pass"),
            std::string::npos);
}

TEST(Framing, TheLayerItselfMustBeWritableToo) {
  // Cut to a 4 x 4 canvas it would fit, but it is decoded whole first.
  TestDocument doc;
  doc.version = 2;
  doc.layers = {layerWith(70000, 1, {rawChannel(0, Bytes(70000, 9))}, "wide"), plainLayer(1, 2, 3, "ok")};
  const Bytes bytes = doc.build();
  PsdDocument opened;
  ASSERT_TRUE(opened.openFromMemory(bytes.data(), bytes.size()));
  MemoryWriter writer;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  ReportPrinter printer(out.get(), err.get(), "the input");
  EXPECT_FALSE(streamLayers(opened, NamingOptions(), writer, 0, printer, framed(FrameMode::kCanvas)));
  EXPECT_EQ(writer.files.size(), 1u);
  EXPECT_NE(streamContents(err.get()).find("layer 0 (\"wide\") not written: 70000x1 is too large for a TGA file"),
            std::string::npos);
}

}  // namespace
