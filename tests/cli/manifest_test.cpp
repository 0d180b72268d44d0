// The manifest of a run: parsed back with the JSON library and checked field
// by field, on the sample, on real files with groups, clipping and names
// that only their Unicode block holds, on failed layers and refused
// documents; and on every corpus file, against the report, the files and
// the records' kinds, groups and blend modes as psd-tools reads them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "naming/valid_utf8.h"
#include "psd/layer_tree.h"
#include "psd/psd_document.h"
#include "test_support.h"

namespace {

using Json = nlohmann::json;

struct ManifestRun {
  RunResult run;
  Json manifest;
};

// Runs quorvex with -manifest in `dir` and parses what it wrote.
ManifestRun runWithManifest(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-manifest", "m.json"});
  ManifestRun result;
  result.run = runQuorvex(args, dir.path());
  const Bytes text = readFile(dir.file("m.json"));
  result.manifest = Json::parse(text.begin(), text.end());
  return result;
}

std::string corpus(const std::string& name) { return std::string(QUORVEX_CORPUS_DIR) + "/" + name; }

struct ExpectedRecord {
  std::string kind;
  int parent = -1;  // -1: none
  std::string blendMode;
};

// Every layer record of the corpus's layered documents, in index order, as
// psd-tools reads it: the "record" rows of corpus/expected.tsv.
std::map<std::string, std::vector<ExpectedRecord>> expectedRecords() {
  std::map<std::string, std::vector<ExpectedRecord>> records;
  std::ifstream in(std::string(QUORVEX_SOURCE_DIR) + "/tests/corpus/expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string row, file;
    size_t index = 0;
    ExpectedRecord record;
    if (!std::getline(fields, row, '\t') || row != "record") continue;
    std::getline(fields, file, '\t');
    fields >> index >> record.kind >> record.parent;
    fields.ignore(1);  // the tab: a blend key may hold spaces
    std::getline(fields, record.blendMode);
    std::vector<ExpectedRecord>& list = records[file];
    EXPECT_EQ(index, list.size()) << line;
    list.push_back(record);
  }
  return records;
}

void expectRecordsAgree(const Json& layers, const std::vector<ExpectedRecord>& expected) {
  ASSERT_EQ(layers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    const Json& layer = layers[i];
    EXPECT_EQ(layer["kind"], expected[i].kind);
    if (expected[i].parent < 0) {
      EXPECT_TRUE(layer["parent"].is_null()) << layer["parent"];
    } else {
      EXPECT_EQ(layer["parent"], expected[i].parent);
    }
    EXPECT_EQ(layer["blendMode"], expected[i].blendMode);
  }
}

TEST(Manifest, SampleDocument) {
  ScratchDir dir;
  const std::string sample = std::string(QUORVEX_SOURCE_DIR) + "/examples/sample.psd";
  const ManifestRun result = runWithManifest(dir, {"-layernum", sample, "out_"});
  ASSERT_EQ(result.run.status, 0) << result.run.err;
  const Json& m = result.manifest;
  EXPECT_EQ(m["quorvex"], "1.0");
  EXPECT_EQ(m["input"], sample);
  EXPECT_EQ(m["width"], 64);
  EXPECT_EQ(m["height"], 64);
  EXPECT_EQ(m["depth"], 8);
  EXPECT_EQ(m["colorMode"], "rgb");
  EXPECT_TRUE(m["error"].is_null());
  ASSERT_EQ(m["layers"].size(), 4u);
  const Json expected = Json::parse(R"([
    {"index": 0, "name": "Background", "storedName": "Background", "kind": "layer",
     "parent": null, "x": 0, "y": 0, "width": 64, "height": 64, "hidden": false,
     "opacity": 255, "blendMode": "norm", "clipping": false, "mask": null, "vectorMask": false,
     "effects": [], "notRendered": [], "file": "out_0-Background.tga",
     "fileX": 0, "fileY": 0, "fileWidth": 64, "fileHeight": 64,
     "overwrittenBy": null, "status": "written", "reason": null},
    {"index": 2, "name": "Hidden Note", "storedName": "Hidden Note", "kind": "layer",
     "parent": null, "x": 40, "y": 40, "width": 16, "height": 16, "hidden": true,
     "opacity": 255, "blendMode": "norm", "clipping": false, "mask": null, "vectorMask": false,
     "effects": [], "notRendered": [], "file": "out_2-Hidden_Note.tga",
     "fileX": 40, "fileY": 40, "fileWidth": 16, "fileHeight": 16,
     "overwrittenBy": null, "status": "written", "reason": null}])");
  EXPECT_EQ(m["layers"][0], expected[0]);
  EXPECT_EQ(m["layers"][2], expected[1]);
  EXPECT_EQ(m["layers"][1]["file"], "out_1-Red_Circle.tga");
  EXPECT_EQ(m["layers"][3]["file"], "out_3-Blue_Glass.tga");
  // The order of the fields is the one documented.
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"colorMode", "colourProfile", "depth", "error",
                                            "height", "input", "layers", "quorvex", "width"}));
  EXPECT_TRUE(m["colourProfile"].is_null());
}

TEST(Manifest, GroupsClippingAndBlendModesOfARealFile) {
  ScratchDir dir;
  const ManifestRun result = runWithManifest(dir, {corpus("psd-tools__clipping-mask.psd")});
  ASSERT_EQ(result.run.status, 0) << result.run.err;
  const Json& layers = result.manifest["layers"];
  ASSERT_EQ(layers.size(), 9u);
  struct Expected {
    const char* name;
    const char* kind;
    int parent;  // -1: none
    const char* blendMode;
    bool clipping;
  };
  // Two groups: Group 2 (record 8, opened by divider 1) holds Group 1
  // (record 5, opened by divider 2) and two shapes, the second clipped.
  const Expected expected[] = {
      {"Background", "layer", -1, "norm", false}, {"</Layer group>", "groupDivider", 8, "norm", false},
      {"</Layer group>", "groupDivider", 5, "norm", false}, {"Shape 3", "layer", 5, "norm", false},
      {"Shape 4", "layer", 5, "norm", false},     {"Group 1", "group", 8, "pass", false},
      {"Shape 1", "layer", 8, "norm", false},     {"Shape 2", "layer", 8, "norm", true},
      {"Group 2", "group", -1, "pass", false}};
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const Json& layer = layers[i];
    EXPECT_EQ(layer["index"], i);
    EXPECT_EQ(layer["name"], expected[i].name);
    EXPECT_EQ(layer["kind"], expected[i].kind);
    if (expected[i].parent < 0) {
      EXPECT_TRUE(layer["parent"].is_null());
    } else {
      EXPECT_EQ(layer["parent"], expected[i].parent);
    }
    EXPECT_EQ(layer["blendMode"], expected[i].blendMode);
    EXPECT_EQ(layer["clipping"], expected[i].clipping);
  }
  EXPECT_EQ(layers[1]["status"], "empty");
  EXPECT_TRUE(layers[1]["file"].is_null());
}

TEST(Manifest, GroupsNestedTenDeep) {
  // Folder1 holds Folder2 and so on to Folder10, which holds Layer10; from
  // the sixth level the groups are marked with lsdk instead of lsct.
  const std::vector<ExpectedRecord> expected = expectedRecords()["ag-psd__read_nested.psd"];
  ASSERT_EQ(expected.size(), 22u);
  ASSERT_EQ(std::count_if(expected.begin(), expected.end(),
                          [](const ExpectedRecord& r) { return r.kind == "group"; }),
            10);
  ScratchDir dir;
  const ManifestRun result = runWithManifest(dir, {corpus("ag-psd__read_nested.psd")});
  ASSERT_EQ(result.run.status, 0) << result.run.err;
  const Json& layers = result.manifest["layers"];
  expectRecordsAgree(layers, expected);
  EXPECT_EQ(layers[12]["name"], "Folder10");
  EXPECT_EQ(layers[11]["parent"], 12);
  EXPECT_EQ(layers[11]["status"], "written");
}

TEST(Manifest, NestedSectionDividerReadsAsTheOuterOne) {
  // Outer (lsct) holds Bare, an empty group whose lsdk blocks have no blend
  // key, so the record's blend mode is the group's, and Inner, a multiply
  // group (lsdk) holding one layer.
  struct Record {
    const char* name;
    const char* key;  // the block, or nullptr for a plain layer
    uint32_t type;
    const char* blendKey;  // in the block, or nullptr
    const char* kind;
    int parent;
    const char* blendMode;
  };
  const Record records[] = {
      {"open outer", "lsct", 3, nullptr, "groupDivider", 6, "norm"},
      {"open bare", "lsdk", 3, nullptr, "groupDivider", 2, "norm"},
      {"Bare", "lsdk", 2, nullptr, "group", 6, "norm"},
      {"open inner", "lsdk", 3, nullptr, "groupDivider", 5, "norm"},
      {"leaf", nullptr, 0, nullptr, "layer", 5, "norm"},
      {"Inner", "lsdk", 1, "mul ", "group", 6, "mul "},
      {"Outer", "lsct", 1, "pass", "group", -1, "pass"},
  };
  TestDocument doc;
  std::vector<ExpectedRecord> expected;
  for (const Record& r : records) {
    TestLayer layer = plainLayer(1, 2, 3, r.name);
    if (r.key) {
      Bytes data;
      putU32(data, r.type);
      if (r.blendKey) data.insert(data.end(), {'8', 'B', 'I', 'M'});
      if (r.blendKey) data.insert(data.end(), r.blendKey, r.blendKey + 4);
      layer.taggedBlocks = taggedBlock("8BIM", r.key, data);
    }
    doc.layers.push_back(layer);
    expected.push_back({r.kind, r.parent, r.blendMode});
  }
  ScratchDir dir;
  writeFile(dir.file("in.psd"), doc.build());
  const ManifestRun result = runWithManifest(dir, {"in.psd"});
  ASSERT_EQ(result.run.status, 0) << result.run.err;
  expectRecordsAgree(result.manifest["layers"], expected);
}

TEST(Manifest, NamesFromTheUnicodeBlock) {
  struct Case {
    const char* file;
    int index;
    const char* name;
    const char* storedName;
  };
  // The stored names: a "?" for the emoji, the Cyrillic in the large format
  // in another encoding than UTF-8, so each byte that is not UTF-8 is U+FFFD.
  const Case cases[] = {
      {"psd-tools__layer-name-emoji.psd", 0, "\xF0\x9F\x91\xBD", "?"},
      {"psd-tools__2layers.psd", 1, "\xD0\xA1\xD0\xBB\xD0\xBE\xD0\xB9", "\xD0\xA1\xD0\xBB\xD0\xBE\xD0\xB9"},
      {"psd-tools__1layer.psb", 0, "\xD0\xA4\xD0\xBE\xD0\xBD",
       "\xEF\xBF\xBD" "U\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    const ManifestRun result = runWithManifest(dir, {corpus(c.file)});
    ASSERT_EQ(result.run.status, 0) << result.run.err;
    const Json& layer = result.manifest["layers"][size_t(c.index)];
    EXPECT_EQ(layer["name"], c.name);
    EXPECT_EQ(layer["storedName"], c.storedName);
  }
}

TEST(Manifest, FailedLayersOverwrittenFilesAndTheCanvas) {
  ScratchDir dir;
  // "a b" and "a.b" share a file; the 70000-wide one cannot be written.
  TestDocument doc;
  doc.version = 2;
  doc.layers = {plainLayer(1, 1, 1, "a b"), plainLayer(2, 2, 2, "a.b"),
                layerWith(70000, 1, {rawChannel(0, Bytes(70000, 9))}, "wide")};
  writeFile(dir.file("in.psb"), doc.build());
  const ManifestRun result = runWithManifest(dir, {"in.psb"});
  EXPECT_EQ(result.run.status, 1);
  const Json& layers = result.manifest["layers"];
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0]["file"], "a_b.tga");
  EXPECT_EQ(layers[0]["overwrittenBy"], 1);
  EXPECT_EQ(layers[1]["file"], "a_b.tga");
  EXPECT_TRUE(layers[1]["overwrittenBy"].is_null());
  EXPECT_EQ(layers[2]["status"], "failed");
  EXPECT_TRUE(layers[2]["file"].is_null());
  EXPECT_EQ(layers[2]["reason"], "70000x1 is too large for a TGA file (at most 65535 a side)");
  EXPECT_NE(result.run.err.find(layers[2]["reason"].get<std::string>()), std::string::npos);

  // A flat document's one layer is the canvas.
  const ManifestRun flat = runWithManifest(dir, {corpus("psd-tools__colormodes_4x4_8bit_index_color.psd")});
  const Json& canvas = flat.manifest["layers"][0];
  EXPECT_EQ(flat.manifest["colorMode"], "indexed");
  EXPECT_EQ(canvas["kind"], "canvas");
  EXPECT_EQ(canvas["opacity"], 255);
  EXPECT_EQ(canvas["blendMode"], "norm");
  EXPECT_EQ(canvas["hidden"], false);
  EXPECT_EQ(canvas["clipping"], false);
  EXPECT_TRUE(canvas["parent"].is_null());
  EXPECT_EQ(canvas["file"], ".tga");
}

TEST(Manifest, LayersPastTheLayerInfoOrPastTheFile) {
  // Three layers of 12 bytes of channels each, then the 4-byte global mask
  // length. The channels of "b" and "c" lie past a layer info whose length
  // stops after "a"'s, or past the end of a file cut there, or both.
  TestDocument doc;
  doc.layers = {plainLayer(1, 2, 3, "a"), plainLayer(4, 5, 6, "b"), plainLayer(7, 8, 9, "c")};
  doc.layerInfoPadding = 0;
  const size_t whole = doc.build().size();
  const size_t layerInfoAt = 42;  // header, two empty sections, two lengths
  const size_t secondLayerAt = whole - 4 - 2 * 12;
  const std::string pastInfo = "the layer information ends before its channel data";
  const std::string pastFile = "the file ends before its channel data";
  struct Case {
    const char* what;
    bool layerInfoShort;
    bool fileCut;
    PixelStatus status;
    const std::string& reason;
  };
  const Case cases[] = {
      {"layer info short, the file going on", true, false, PixelStatus::OutsideLayerInfo, pastInfo},
      {"file cut", false, true, PixelStatus::NotReached, pastFile},
      {"both, at the same byte", true, true, PixelStatus::NotReached, pastFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDocument variant = doc;
    if (c.layerInfoShort) variant.layerInfoLengthOverride = int64_t(secondLayerAt - layerInfoAt);
    Bytes bytes = variant.build();
    ASSERT_EQ(bytes.size(), whole);
    if (c.fileCut) bytes.resize(secondLayerAt);
    PsdDocument loaded;
    ASSERT_TRUE(loadBytes(loaded, bytes));
    EXPECT_EQ(layerWords(loaded, 0), (std::vector<PackedPixel>{0xFF010203u, 0xFF010203u}));
    EXPECT_EQ(loaded.layerPixelStatus(1), c.status);
    EXPECT_EQ(loaded.layerPixelStatus(2), c.status);

    ScratchDir dir;
    writeFile(dir.file("in.psd"), bytes);
    const ManifestRun result = runWithManifest(dir, {"in.psd"});
    // Layers that should have been written and were not.
    EXPECT_EQ(result.run.status, 1) << result.run.err;
    EXPECT_NE(result.run.out.find("Layer 1: FAILED (b)\nLayer 2: FAILED (c)\n"), std::string::npos)
        << result.run.out;
    const Json& layers = result.manifest["layers"];
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0]["status"], "written");
    for (size_t i : {1u, 2u}) {
      const std::string name = layers[i]["name"];
      EXPECT_EQ(layers[i]["status"], "failed");
      EXPECT_EQ(layers[i]["reason"], c.reason);
      EXPECT_NE(result.run.err.find("quorvex: layer " + std::to_string(i) + " (\"" + name +
                                    "\") not written: " + c.reason + "\n"),
                std::string::npos)
          << result.run.err;
    }
  }
}

TEST(Manifest, RefusedAndUnwritable) {
  ScratchDir dir;
  // No writer makes 32-bit Lab.
  TestDocument deepLab;
  deepLab.colorMode = 9;
  deepLab.depth = 32;
  deepLab.layers = {plainLayer(1, 2, 3)};
  writeFile(dir.file("deep-lab.psd"), deepLab.build());
  const ManifestRun refused = runWithManifest(dir, {"deep-lab.psd"});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_EQ(refused.manifest["colorMode"], "lab");
  EXPECT_EQ(refused.manifest["width"], 4);
  EXPECT_EQ(refused.manifest["layers"], Json::array());
  const std::string error = refused.manifest["error"];
  EXPECT_NE(refused.run.err.find(error), std::string::npos) << error;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"deep-lab.psd", "m.json"}));

  // A manifest that cannot be written: a line on standard error, status 1,
  // the layers written and reported as ever.
  const std::string sample = std::string(QUORVEX_SOURCE_DIR) + "/examples/sample.psd";
  const RunResult plain = runQuorvex({sample}, dir.path());
  const RunResult run = runQuorvex({"-manifest", "missing/m.json", sample}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_NE(run.err.find("manifest not written: cannot create missing/m.json"), std::string::npos)
      << run.err;
  const RunResult noFile = runQuorvex({"-manifest"}, dir.path());
  EXPECT_EQ(noFile.status, 2);
  EXPECT_NE(noFile.err.find("'-manifest' needs a file name"), std::string::npos);
}

TEST(Manifest, GroupParentsWhereDividersAndGroupRecordsDoNotPairUp) {
  // 'L' a layer, 'D' a divider (section type 3), 'G' a group record (1).
  struct Case {
    const char* records;
    std::vector<int> parents;
  };
  const Case cases[] = {
      {"DLLG", {3, 3, 3, -1}},
      {"LG", {-1, -1}},                       // a group of no layers
      {"DL", {-1, -1}},                       // a group without its record
      {"LDDLGGG", {-1, 5, 4, 4, 5, -1, -1}},  // one group record too many
      {"DDLG", {-1, 3, 3, -1}},               // one divider too many
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    TestDocument doc;
    for (const char* r = c.records; *r; ++r) {
      TestLayer layer = plainLayer(1, 2, 3, std::string(1, *r));
      if (*r != 'L') {
        Bytes type;
        putU32(type, *r == 'D' ? 3 : 1);
        layer.taggedBlocks = taggedBlock("8BIM", "lsct", type);
      }
      doc.layers.push_back(layer);
    }
    PsdDocument loaded;
    ASSERT_TRUE(loadBytes(loaded, doc.build()));
    EXPECT_EQ(groupParents(loaded.layerRecords()), c.parents);
  }
}

TEST(Manifest, EachByteThatIsNotUtf8BecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, valid;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xF0\x9F\x91\xBD \xC3\xA9", "\xF0\x9F\x91\xBD \xC3\xA9"},
      {"\xC0\xAF", r + r},               // overlong
      {"\xED\xA0\x80", r + r + r},        // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"a\xE2\x82", "a" + r + r},         // cut off
      {"\x80x\xFF", r + "x" + r},
  };
  for (const Case& c : cases) EXPECT_EQ(validUtf8(c.bytes), c.valid) << c.bytes;
}

// Checks one report line against the manifest's layer: a FAILED line for a
// layer that failed, else its geometry and hidden mark.
void expectLineAgrees(const std::string& line, const Json& layer) {
  const std::string head = "Layer " + std::to_string(layer["index"].get<int>()) + ": ";
  ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
  if (line.compare(head.size(), 8, "FAILED (") == 0) {
    EXPECT_EQ(layer["status"], "failed") << line;
    return;
  }
  const size_t fields = line.rfind("\", width:");
  ASSERT_NE(fields, std::string::npos) << line;
  int width = 0, height = 0, x = 0, y = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + fields, "\", width:%d, height:%d, x:%d, y:%d", &width,
                        &height, &x, &y),
            4)
      << line;
  EXPECT_EQ(layer["width"], width) << line;
  EXPECT_EQ(layer["height"], height) << line;
  EXPECT_EQ(layer["x"], x) << line;
  EXPECT_EQ(layer["y"], y) << line;
  EXPECT_EQ(layer["hidden"], line.find(", HIDDEN", fields) != std::string::npos) << line;
  EXPECT_EQ(layer["status"] == "empty", width <= 0 || height <= 0) << line;
}

TEST(Manifest, EveryCorpusFileAgreesWithItsReportFilesAndRecords) {
  const std::vector<std::string> files = listDirectory(QUORVEX_CORPUS_DIR);
  const auto allRecords = expectedRecords();
  int checked = 0;
  int withRecords = 0;
  for (const std::string& name : files) {
    if (name.find(".ps") == std::string::npos) continue;
    SCOPED_TRACE(name);
    ScratchDir dir;
    mkdir(dir.file("out").c_str(), 0755);
    const ManifestRun result = runWithManifest(dir, {corpus(name), "out/"});
    const Json& m = result.manifest;
    EXPECT_EQ(m["input"], corpus(name));
    std::istringstream lines(result.run.out);
    std::string line;
    std::getline(lines, line);  // the banner
    if (result.run.status == 1 && !m["error"].is_null()) {
      EXPECT_EQ(m["layers"].size(), 0u);
      continue;
    }
    const auto records = allRecords.find(name);
    if (records != allRecords.end()) {
      expectRecordsAgree(m["layers"], records->second);
      ++withRecords;
    }
    std::vector<std::string> written;
    for (const Json& layer : m["layers"]) {
      ASSERT_TRUE(std::getline(lines, line));
      expectLineAgrees(line, layer);
      if (layer["status"] == "written") {
        EXPECT_TRUE(fileExists(dir.file(layer["file"].get<std::string>())));
        if (layer["overwrittenBy"].is_null()) written.push_back(layer["file"].get<std::string>());
      } else {
        EXPECT_TRUE(layer["file"].is_null());
      }
    }
    EXPECT_FALSE(std::getline(lines, line));
    std::vector<std::string> onDisk;
    for (const std::string& file : dir.list("out")) onDisk.push_back("out/" + file);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(onDisk, written);
    ++checked;
  }
  EXPECT_GT(checked, 45);
  EXPECT_EQ(size_t(withRecords), allRecords.size());
}

}  // namespace
