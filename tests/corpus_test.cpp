// Every real document of the public corpus, against pixels read by an
// independent reader (psd-tools; see corpus/make_expected.py): each written
// layer must match exactly, and refused documents must write nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "test_support.h"

namespace {

struct ExpectedLayer {
  int width = 0, height = 0;
  std::string crc;
};

struct ExpectedDocument {
  bool refused = false;
  int layers = 0;
  std::map<int, ExpectedLayer> written;  // by layer index
  std::map<int, ExpectedLayer> shaped;   // the same with -masks -opacity -clip
};

std::map<std::string, ExpectedDocument> readExpectations() {
  std::map<std::string, ExpectedDocument> docs;
  std::ifstream in(std::string(QUORVEX_SOURCE_DIR) + "/tests/corpus/expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, file;
    fields >> kind >> file;
    if (kind == "doc") {
      std::string what;
      fields >> what;
      docs[file].refused = what == "refused";
      if (what == "layers") fields >> docs[file].layers;
    } else if (kind == "layer" || kind == "shaped") {
      int index = 0;
      ExpectedLayer layer;
      fields >> index >> layer.width >> layer.height >> layer.crc;
      (kind == "layer" ? docs[file].written : docs[file].shaped)[index] = layer;
    }
  }
  return docs;
}

// The RGBA rows, top first, of a file as this tool writes it; checks the
// header on the way.
bool readTga(const Bytes& file, int* width, int* height, Bytes* rgba) {
  if (file.size() < 18 || file[2] != 2 || file[16] != 32 || file[17] != 8) return false;
  *width = file[12] | (file[13] << 8);
  *height = file[14] | (file[15] << 8);
  const size_t w = size_t(*width), h = size_t(*height);
  if (file.size() != 18 + 4 * w * h) return false;
  rgba->resize(4 * w * h);
  for (size_t row = 0; row < h; ++row) {
    const uint8_t* src = file.data() + 18 + 4 * w * (h - 1 - row);  // bottom row first
    for (size_t x = 0; x < w; ++x) {
      uint8_t* dst = rgba->data() + 4 * (w * row + x);
      dst[0] = src[4 * x + 2];
      dst[1] = src[4 * x + 1];
      dst[2] = src[4 * x + 0];
      dst[3] = src[4 * x + 3];
    }
  }
  return true;
}

std::string crcOf(const Bytes& bytes) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", crc32(0, bytes.data(), uInt(bytes.size())));
  return text;
}

// Every written layer of every document against `layersOf` its
// expectations, run with `options` and -layernum.
void checkCorpus(const std::vector<std::string>& options,
                 const std::map<int, ExpectedLayer> ExpectedDocument::*layersOf) {
  // The documents live in the repository: a missing folder is a broken checkout.
  ASSERT_TRUE(fileExists(QUORVEX_CORPUS_DIR)) << "no corpus at " << QUORVEX_CORPUS_DIR;
  const auto docs = readExpectations();
  ASSERT_GT(docs.size(), 50u);
  for (const auto& [file, expected] : docs) {
    SCOPED_TRACE(file);
    ScratchDir dir;
    // -layernum puts the index first, so each file is found by its layer.
    std::vector<std::string> args = options;
    args.push_back("-layernum");
    args.push_back(std::string(QUORVEX_CORPUS_DIR) + "/" + file);
    RunResult run = runQuorvex(args, dir.path());
    const std::map<int, ExpectedLayer>& layers = expected.*layersOf;
    std::vector<std::string> files = dir.list();
    if (expected.refused) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.out.find("Error loading"), std::string::npos);
      EXPECT_TRUE(files.empty());
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), expected.layers + 1);
    EXPECT_EQ(files.size(), layers.size());
    for (const std::string& name : files) {
      const int index = std::atoi(name.c_str());
      auto layer = layers.find(index);
      if (layer == layers.end()) {
        ADD_FAILURE() << "unexpected file " << name;
        continue;
      }
      int w = 0, h = 0;
      Bytes rgba;
      ASSERT_TRUE(readTga(readFile(dir.file(name)), &w, &h, &rgba)) << name;
      EXPECT_EQ(w, layer->second.width) << name;
      EXPECT_EQ(h, layer->second.height) << name;
      EXPECT_EQ(crcOf(rgba), layer->second.crc) << name;
    }
  }
}

TEST(PublicCorpus, EveryLayerMatchesTheIndependentReader) {
  checkCorpus({}, &ExpectedDocument::written);
}

// Masks, opacities and clipping applied as worked out from the records.
TEST(PublicCorpus, EveryShapedLayerMatchesTheIndependentReckoning) {
  checkCorpus({"-masks", "-opacity", "-clip"}, &ExpectedDocument::shaped);
}

}  // namespace
