// Which layers get a file and the names they get: -visible, -unique,
// -utf8names and -groups, alone and together, on the command line; and the
// corpus's names and groups against an independent reading of them
// (corpus/make_expected.py).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using Json = nlohmann::json;

// The luni block: a count of UTF-16 units, then the units.
Bytes unicodeNameBlock(const std::u16string& name) {
  // The count is of UTF-16 units, not characters, so a character outside the basic plane counts 2
  // and adds 4 bytes; u"Фон" gives a count of 3 and 6 bytes of units after it.
  Bytes data;
  putU32(data, uint32_t(name.size()));
  for (char16_t unit : name) putU16(data, unit);
  return taggedBlock("8BIM", "luni", data, 4, 4);
}

// Flags 0x02 is the hidden mark these tests use; the -visible test expects such a layer reported
// with HIDDEN and skipped with reason "hidden".
TestLayer pixelLayer(const std::string& name, uint8_t red = 0x80, bool hidden = false) {
  // The red value tells files apart: later tests read byte 18 + 2 of a written file and compare it
  // with the red given here.
  TestLayer layer = plainLayer(red, 1, 2, name);
  if (hidden) layer.flags = 0x02;
  return layer;
}

// A stored name with the Unicode name beside it.
TestLayer unicodeLayer(const std::string& stored, const std::u16string& name) {
  // Sets the tagged blocks rather than appending, so the luni block is the layer's only one.
  TestLayer layer = pixelLayer(stored);
  layer.taggedBlocks = unicodeNameBlock(name);
  return layer;
}

// Appends rather than replaces, so whatever blocks the layer already carries are kept beside the
// new luni block.
TestLayer withUnicodeName(TestLayer layer, const std::u16string& name) {
  append(layer.taggedBlocks, unicodeNameBlock(name));
  return layer;
}

// Always writes in.psd in `dir`; tests then pass either "in.psd" with `dir` as working folder or
// the full path from another scratch folder.
void writeDocument(const ScratchDir& dir, std::vector<TestLayer> layers) {
  TestDocument doc;
  doc.layers = std::move(layers);
  writeFile(dir.file("in.psd"), doc.build());
}

// Every file under `root`, as paths relative to it, sorted; folders end in
// '/'.
void listTree(const std::string& root, const std::string& below, std::vector<std::string>* out) {
  // `below` is empty or ends in '/', so `path` is "a", "a/b" and so on; lstat does not follow
  // links, so a link to a folder is listed as a file and not descended into.
  for (const std::string& name : listDirectory(root + "/" + below)) {
    const std::string path = below + name;
    struct stat info;
    // An entry that cannot be stat'ed is left out of the listing rather than failing the test.
    if (::lstat((root + "/" + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      out->push_back(path + "/");
      listTree(root, path + "/", out);
    } else {
      out->push_back(path);
    }
  }
}

std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> paths;
  listTree(root, "", &paths);
  // Byte order sort: 'G' (0x47) < '_' (0x5F) < 'p' (0x70), which is why "G/" comes before "_/" and
  // both before "p_top.tga" in the expected trees.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Parses the whole file; nlohmann throws on malformed or missing text, which fails the calling
// test.
Json readManifest(const ScratchDir& dir) {
  const Bytes text = readFile(dir.file("m.json"));
  return Json::parse(text.begin(), text.end());
}

// Records run 0 "shown", 1 "hidden", 2 opening, 3 "in hidden group", 4 hidden G, 5 and 6 openings,
// 7 "deep", 8 Inner, 9 hidden Outer, 10 "after"; a group's record follows its members.
TEST(OutputNames, VisibleSkipsHiddenLayersAndLayersInHiddenGroups) {
  ScratchDir dir;
  writeDocument(dir, {pixelLayer("shown"), pixelLayer("hidden", 1, true), groupOpening(),
                      pixelLayer("in hidden group"), groupRecord("G", true), groupOpening(),
                      groupOpening(), pixelLayer("deep"), groupRecord("Inner"),
                      groupRecord("Outer", true),
                      pixelLayer("after")});
  // The run without -visible is the baseline whose stdout the -visible run must match line for
  // line.
  const RunResult plain = runQuorvex({"in.psd"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  // A fresh folder holding only a copy of in.psd, so its listing shows exactly what the -visible
  // run wrote.
  ScratchDir visibleDir;
  writeFile(visibleDir.file("in.psd"), readFile(dir.file("in.psd")));
  const RunResult visible =
      runQuorvex({"-visible", "-manifest", "m.json", "in.psd"}, visibleDir.path());
  ASSERT_EQ(visible.status, 0) << visible.err;
  // Every line as without it, HIDDEN marks included; nothing on stderr.
  EXPECT_EQ(visible.out, plain.out);
  EXPECT_NE(visible.out.find("\"hidden\", width:2, height:1, x:0, y:0, HIDDEN\n"),
            std::string::npos);
  EXPECT_EQ(visible.err, "");
  EXPECT_EQ(visibleDir.list(), (std::vector<std::string>{"after.tga", "in.psd", "m.json",
                                                         "shown.tga"}));
  const Json layers = readManifest(visibleDir)["layers"];
  // Reasons name the index of the hidden group's own record: 2 and 3 are in G at 4; 5 to 8 are in
  // Outer at 9, including Inner at 8, which is not hidden itself.
  const std::map<int, std::string> skipped = {
      {1, "hidden"}, {2, "inside hidden group 4"}, {3, "inside hidden group 4"}, {4, "hidden"},
      {5, "inside hidden group 9"}, {6, "inside hidden group 9"}, {7, "inside hidden group 9"},
      {8, "inside hidden group 9"}, {9, "hidden"}};
  for (size_t i = 0; i < layers.size(); ++i) {
    SCOPED_TRACE(i);
    auto it = skipped.find(int(i));
    if (it == skipped.end()) {
      EXPECT_EQ(layers[i]["status"], "written");
      continue;
    }
    EXPECT_EQ(layers[i]["status"], "skipped");
    EXPECT_EQ(layers[i]["reason"], it->second);
    EXPECT_TRUE(layers[i]["file"].is_null());
  }
}

// Cleaning: "a b" and "a.b" both give a_b, so the second gets a_b_2; the stored "a_b_2" then meets
// that name and gets a_b_2_2; the second "a b" takes the next free number, a_b_3; "A_b" stays as
// it is.
TEST(OutputNames, UniqueNumbersNamesAnEarlierLayerHad) {
  ScratchDir dir;
  // "a b" and "a.b" clean to the same name; "A_b" differs by case only.
  writeDocument(dir, {pixelLayer("a b", 1), pixelLayer("a.b", 2), pixelLayer("a_b_2", 3),
                      pixelLayer("a b", 4), pixelLayer("A_b", 5)});
  const RunResult run = runQuorvex({"-unique", "-manifest", "m.json", "in.psd", "p_"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no file replaced another, so no warning
  const char* const files[] = {"p_a_b.tga", "p_a_b_2.tga", "p_a_b_2_2.tga", "p_a_b_3.tga",
                               "p_A_b.tga"};
  const Json layers = readManifest(dir)["layers"];
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(layers[i]["file"], files[i]);
    EXPECT_TRUE(layers[i]["overwrittenBy"].is_null());
    // The layer's red was i + 1, so byte 20 of its file must equal it, proving no later layer
    // replaced it.
    EXPECT_EQ(readFile(dir.file(files[i]))[18 + 2], i + 1) << files[i];  // its own red
  }
}

// Records: 0 top, 1 opening, 2 x, 3 G, 4 opening, 5 x, 6 opening, 7 x, 8 Sub Group, 9 G, 10
// opening, 11 y, 12 unnamed group; both groups named G share one G/ folder.
TEST(OutputNames, GroupsAsFoldersBetweenThePrefixDirectoryAndItsFileNamePart) {
  ScratchDir dir;
  // G (twice, as two groups), with a group inside the second one, in the
  // stored name's ASCII cleaning; and a group whose name cleans to nothing.
  writeDocument(dir, {pixelLayer("top"), groupOpening(), pixelLayer("x", 1), groupRecord("G"),
                      groupOpening(), pixelLayer("x", 2), groupOpening(), pixelLayer("x", 3),
                      groupRecord("Sub Group"), groupRecord("G"), groupOpening(), pixelLayer("y"),
                      groupRecord("")});
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> tree;
  };
  // Under -metatofn the number before the dash is the record index (2 and 5 for the two x in G, 7
  // for the one in Sub_Group), so those names do not clash even without -unique.
  const Case cases[] = {
      {{"-groups"},
       {"G/", "G/Sub_Group/", "G/Sub_Group/p_x.tga", "G/p_x.tga", "_/", "_/p_y.tga",
        "p_top.tga"}},
      {{"-groups", "-unique"},
       {"G/", "G/Sub_Group/", "G/Sub_Group/p_x.tga", "G/p_x.tga", "G/p_x_2.tga", "_/",
        "_/p_y.tga", "p_top.tga"}},
      {{"-groups", "-metatofn"},
       {"G/", "G/Sub_Group/", "G/Sub_Group/p_7-x0_y0_x.tga", "G/p_2-x0_y0_x.tga",
        "G/p_5-x0_y0_x.tga", "_/", "_/p_11-x0_y0_y.tga", "p_0-x0_y0_top.tga"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[c.options.size() - 1]);
    ScratchDir run;
    // The prefix "out/p_" splits into the folder out/, which must exist, and the file name part
    // p_; group folders go between the two.
    ASSERT_EQ(::mkdir(run.file("out").c_str(), 0777), 0);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {dir.file("in.psd"), "out/p_"});
    const RunResult result = runQuorvex(args, run.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(tree(run.file("out")), c.tree);
  }
  // Without -unique the later x of the same folder is the one that stays,
  // as without -groups.
  ScratchDir run;
  ASSERT_EQ(::mkdir(run.file("out").c_str(), 0777), 0);
  const RunResult result = runQuorvex({"-groups", dir.file("in.psd"), "out/p_"}, run.path());
  // Layers 2 and 5 both go to G/p_x.tga; red 2 is layer 5's, so the later write is what remains,
  // and stderr names layer 2 as the one replaced.
  EXPECT_EQ(readFile(run.file("out/G/p_x.tga"))[18 + 2], 2);
  EXPECT_NE(result.err.find("overwrote out/G/p_x.tga, written by layer 2"), std::string::npos);
}

// The two identical layers differ only by record index (1 and 2), which -metatofn puts in the
// name; two threads write both into the new folder G.
TEST(OutputNames, TrimmedPositionsInNamesWithGroups) {
  // The left pixel is transparent: trimmed, the file starts at x 1.
  const TestLayer half = layerWith(2, 1, {rawChannel(-1, {0, 255}), rawChannel(0, {9, 9}),
                                          rawChannel(1, {9, 9}), rawChannel(2, {9, 9})},
                                   "t");
  ScratchDir dir;
  writeDocument(dir, {groupOpening(), half, half, groupRecord("G")});
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0777), 0);
  const RunResult run = runQuorvex(
      {"-groups", "-unique", "-trim", "-metatofn", "-threads", "2", "in.psd", "out/p_"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tree(dir.file("out")),
            (std::vector<std::string>{"G/", "G/p_1-x1_y0_t.tga", "G/p_2-x1_y0_t.tga"}));
}

TEST(OutputNames, Utf8NamesWithGroups) {
  ScratchDir dir;
  // Stored names are what an older writer leaves ("?"), the Unicode names
  // what the editor shows; one is stored decomposed (NFD).
  const std::u16string nfd = u"Caf" u"e\u0301";
  writeDocument(dir, {groupOpening(), unicodeLayer("?", u"Фон"), unicodeLayer("?", nfd),
                      unicodeLayer("?", u"\u80CC\u666F"),
                      withUnicodeName(groupRecord("?"), u"Фон"),
                      unicodeLayer("CON", u"con.txt"), pixelLayer("stored only \xC3\xA9"),
                      unicodeLayer("?", std::u16string(u"\u0000\u001F:*?", 5))});
  ScratchDir run;
  ASSERT_EQ(::mkdir(run.file("out").c_str(), 0777), 0);
  const RunResult result = runQuorvex(
      {"-utf8names", "-groups", "-manifest", "m.json", dir.file("in.psd"), "out/"}, run.path());
  ASSERT_EQ(result.status, 0) << result.err;
  // The group's "?" becomes its Unicode name Фон; the NFD Café comes out composed (é as C3 A9);
  // "CON" under its Unicode name gives con_.txt; a layer without luni keeps its stored bytes; the
  // five control and reserved units give five underscores.
  EXPECT_EQ(tree(run.file("out")),
            (std::vector<std::string>{"_____.tga", "con_.txt.tga", "stored only \xC3\xA9.tga",
                                      "Фон/", "Фон/Caf\xC3\xA9.tga", "Фон/Фон.tga",
                                      "Фон/\xE8\x83\x8C\xE6\x99\xAF.tga"}));
  // The report prints the stored names, as ever.
  EXPECT_NE(result.out.find("Layer 1: \"?\", width:2"), std::string::npos);
  // ASCII names of the same document: every byte of a stored "?" is '_'.
  ScratchDir ascii;
  // No -utf8names: every stored name is cleaned to ASCII, and the three "?" layers in the group
  // all write _/_.tga.
  const RunResult plain = runQuorvex({"-groups", dir.file("in.psd")}, ascii.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  // "stored only é" is 12 ASCII bytes plus the two bytes of é, each non-letter becoming '_':
  // stored_only_ + __ = stored_only___.
  EXPECT_EQ(tree(ascii.path()), (std::vector<std::string>{"CON.tga", "_.tga", "_/", "_/_.tga",
                                                          "stored_only___.tga"}));
}

TEST(OutputNames, NothingIsWrittenOutsideThePrefixFolder) {
  ScratchDir dir;
  // The ".." group closes the second opening and the "/" group the first, so "/" is the outer
  // folder and ".." the inner one.
  const std::vector<TestLayer> layers = {
      groupOpening(),  groupOpening(), unicodeLayer("../../escape", u"../../escape"),
      unicodeLayer("/etc/passwd", u"/etc/passwd"), withUnicodeName(groupRecord(".."), u".."),
      withUnicodeName(groupRecord("/"), u"/"), unicodeLayer("..", u".."), unicodeLayer(".", u".")};
  writeDocument(dir, layers);
  for (const char* names : {"-utf8names", "-layernum"}) {
    SCOPED_TRACE(names);
    ScratchDir run;
    ASSERT_EQ(::mkdir(run.file("out").c_str(), 0777), 0);
    const RunResult result = runQuorvex({names, "-groups", dir.file("in.psd"), "out/"}, run.path());
    ASSERT_EQ(result.status, 0) << result.err;
    // Nothing may appear beside out/ in the run folder, however the names climb with "..".
    EXPECT_EQ(run.list(), std::vector<std::string>{"out"});
    for (const std::string& path : tree(run.file("out"))) {
      std::istringstream parts(path);
      // Splits each listed path on '/' and rejects any empty, "." or ".." component.
      for (std::string part; std::getline(parts, part, '/');)
        EXPECT_TRUE(part != "." && part != ".." && !part.empty()) << path;
    }
  }
  EXPECT_FALSE(fileExists("/tmp/escape.tga"));
  ScratchDir run;
  ASSERT_EQ(::mkdir(run.file("out").c_str(), 0777), 0);
  ASSERT_EQ(runQuorvex({"-utf8names", "-groups", dir.file("in.psd"), "out/"}, run.path()).status,
            0);
  // Slashes become '_' while dots inside a longer name stay (.._.._escape); a name that is only
  // dots becomes one '_' per dot, so ".." gives __ and "." gives _.
  EXPECT_EQ(tree(run.file("out")),
            (std::vector<std::string>{"_.tga", "_/", "_/__/", "_/__/.._.._escape.tga",
                                      "_/__/_etc_passwd.tga", "__.tga"}));
}

TEST(OutputNames, AFolderThatCannotBeMadeFailsOnlyItsLayers) {
  ScratchDir dir;
  writeDocument(dir, {pixelLayer("first"), groupOpening(), pixelLayer("inside"), groupRecord("G"),
                      pixelLayer("last")});
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0777), 0);
  // A plain file named G where the group's folder must go makes the folder impossible to create.
  writeFile(dir.file("out/G"), {1, 2, 3});  // a file in the folder's place
  const RunResult result = runQuorvex({"-groups", "-manifest", "m.json", "in.psd", "out/"},
                                      dir.path());
  // The run exits 1, yet first.tga and last.tga are still written; only layer 2 is reported and
  // marked failed.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "quorvex: layer 2 (\"inside\") not written: cannot create folder out/G: Not a "
            "directory\n");
  EXPECT_EQ(tree(dir.file("out")), (std::vector<std::string>{"G", "first.tga", "last.tga"}));
  EXPECT_EQ(readManifest(dir)["layers"][2]["status"], "failed");
}

TEST(OutputNames, FoldersLeftEmptyByFailedWritesAreRemoved) {
  ScratchDir dir;
  // One channel of 64 * 64 = 4096 bytes, more than the 1024 bytes of room the run gets.
  const TestLayer big = layerWith(64, 64, {rawChannel(0, filled(64 * 64, 1))}, "big");
  writeDocument(dir, {groupOpening(), groupOpening(), big, groupRecord("Inner"), groupRecord("Outer"),
                      pixelLayer("small")});
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0777), 0);
  // Room for the small file only, as on a full disk.
  const RunResult result = runQuorvex({"-groups", "in.psd", "out/"}, dir.path(), 1024);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("layer 2 (\"big\") not written"), std::string::npos) << result.err;
  // Outer and Outer/Inner were made only for "big"; once its write fails both levels are removed,
  // leaving only small.tga.
  EXPECT_EQ(tree(dir.file("out")), std::vector<std::string>{"small.tga"});
}

TEST(OutputNames, ClashesOfFolderAndFileNamesAreDecidedInLayerOrder) {
  ScratchDir dir;
  // A group named like the file of the layer after it.
  writeDocument(dir, {groupOpening(), pixelLayer("a"), groupRecord("x.tga"), pixelLayer("x"),
                      pixelLayer("y"), groupOpening(), pixelLayer("b"), groupRecord("y.tga")});
  {
    ScratchDir run;
    const RunResult result =
        runQuorvex({"-utf8names", "-groups", dir.file("in.psd")}, run.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "quorvex: layer 3 (\"x\") not written: x.tga is a folder of earlier layers' files\n"
              "quorvex: layer 6 (\"b\") not written: its folder y.tga is the file of an earlier "
              "layer\n");
    EXPECT_EQ(tree(run.path()), (std::vector<std::string>{"x.tga/", "x.tga/a.tga", "y.tga"}));
  }
  ScratchDir run;
  const RunResult result =
      runQuorvex({"-utf8names", "-groups", "-unique", dir.file("in.psd")}, run.path());
  // A file is renamed out of a folder's way; a folder cannot be.
  EXPECT_EQ(result.status, 1);
  // Under -unique the file for x moves to x_2.tga, but b still fails because y.tga is a file
  // already written, so the status stays 1.
  EXPECT_EQ(tree(run.path()),
            (std::vector<std::string>{"x.tga/", "x.tga/a.tga", "x_2.tga", "y.tga"}));
}

TEST(OutputNames, DeepGroupsAndTheLengthOfTheWholePath) {
  // 40 groups of 8 bytes each: a layer 31 deep is at 248 + its name, the
  // deepest passes 259 bytes by its folders alone.
  std::vector<TestLayer> layers;
  // Each folder "groupNN/" is 8 bytes; group00 is outermost and group39 innermost, because the
  // records close from the inside out.
  constexpr int kDepth = 40;
  for (int i = 0; i < kDepth; ++i) layers.push_back(groupOpening());
  layers.push_back(pixelLayer("deepest"));
  // The innermost group's record comes first.
  for (int i = kDepth; i-- > 0;) {
    // Inside group00 to group30: 31 * 8 = 248 bytes plus "y.tga" = 253, within 259.
    if (i == 30) layers.push_back(pixelLayer("y"));            // 31 folders: 248 + 5
    // Inside group00 to group31: 32 * 8 = 256 plus "toolongname.tga" (15) = 271, over 259.
    if (i == 31) layers.push_back(pixelLayer("toolongname"));  // 32 folders: 256 + 15
    char name[8];
    // "group%02d" is 7 characters, exactly filling the 8-byte buffer with its terminator.
    std::snprintf(name, sizeof name, "group%02d", i);
    layers.push_back(groupRecord(name));
  }
  ScratchDir dir;
  writeDocument(dir, layers);
  const RunResult result = runQuorvex({"-groups", "in.psd"}, dir.path());
  EXPECT_EQ(result.status, 1);
  std::string deep;
  // The folders of layer y: group00/ through group30/, 248 bytes.
  for (int i = 0; i < 31; ++i) deep += "group" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "/";
  EXPECT_TRUE(fileExists(dir.file(deep + "y.tga"))) << result.err;
  // The 40 openings take indices 0 to 39, so "deepest" is layer 40; its 40 folders are 320 bytes
  // before any name.
  EXPECT_NE(result.err.find("layer 40 (\"deepest\") not written: output name is longer than 259 "
                            "characters: the folders of its groups alone are"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("(\"toolongname\") not written: output name is longer than 259 "
                            "characters: " + deep + "group31/toolongname.tga"),
            std::string::npos)
      << result.err;
  // Nothing is left of the folders of the layers not written.
  EXPECT_FALSE(fileExists(dir.file(deep + "group31")));
}

TEST(OutputNames, WithoutTheOptionsNamesAreAsEver) {
  ScratchDir dir;
  // Without -groups, -visible and -utf8names both x layers write x.tga (a warning, still status
  // 0), the layer in the hidden group is written, and the "?" layer's Unicode name is ignored,
  // giving _.tga.
  writeDocument(dir, {groupOpening(), pixelLayer("x"), groupRecord("G", true), pixelLayer("x"),
                      unicodeLayer("?", u"Фон")});
  const RunResult plain = runQuorvex({"-manifest", "m.json", "in.psd"}, dir.path());
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"_.tga", "in.psd", "m.json", "x.tga"}));
  EXPECT_NE(plain.err.find("overwrote x.tga"), std::string::npos);
}

TEST(OutputNames, ListNamesWhatTheRunWritesWithEveryNamingOption) {
  ScratchDir dir;
  writeDocument(dir, {pixelLayer("x"), pixelLayer("hidden", 1, true), groupOpening(),
                      unicodeLayer("?", u"Фон"), unicodeLayer("?", u"Фон"), groupRecord("G"),
                      pixelLayer("x")});
  const std::vector<std::string> options = {"-visible", "-unique", "-utf8names", "-groups"};
  ScratchDir listed, written;
  for (ScratchDir* run : {&listed, &written})
    ASSERT_EQ(::mkdir(run->file("out").c_str(), 0777), 0);
  std::vector<std::string> args = options;
  args.insert(args.begin(), "-list");
  args.insert(args.end(), {dir.file("in.psd"), "out/"});
  const RunResult list = runQuorvex(args, listed.path());
  ASSERT_EQ(list.status, 0) << list.err;
  // In layer order: the hidden layer is skipped, the two Фон layers go to G/ with the second
  // numbered, and the later x becomes x_2.
  EXPECT_EQ(list.out, "out/x.tga\nout/G/Фон.tga\nout/G/Фон_2.tga\nout/x_2.tga\n");
  EXPECT_EQ(tree(listed.file("out")), std::vector<std::string>{});  // -list writes nothing
  // The same options again without -list, to check the listed names are what is written.
  args.erase(args.begin());
  const RunResult run = runQuorvex(args, written.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tree(written.file("out")),
            (std::vector<std::string>{"G/", "G/Фон.tga", "G/Фон_2.tga", "x.tga", "x_2.tga"}));
}

// The "name" rows of corpus/expected.tsv: for each layer written, whether
// it and all its groups are visible, and its path under -utf8names -groups
// -unique with prefix out/p_.
struct ExpectedName {
  // Defaults to true, so a row whose visibility field is not "1" marks a layer the -visible run
  // must skip.
  bool shown = true;
  std::string path;
};

// Keyed by corpus file name, then layer index; a missing expected.tsv gives an empty map, which
// the test's count check rejects.
std::map<std::string, std::map<int, ExpectedName>> expectedNames() {
  std::map<std::string, std::map<int, ExpectedName>> names;
  std::ifstream in(std::string(QUORVEX_SOURCE_DIR) + "/tests/corpus/expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string row, file, index, shown, path;
    if (!std::getline(fields, row, '\t') || row != "name") continue;
    std::getline(fields, file, '\t');
    std::getline(fields, index, '\t');
    std::getline(fields, shown, '\t');
    // The path is the rest of the line after the fourth field; std::stoi throws on an index that
    // is not a number.
    std::getline(fields, path);
    names[file][std::stoi(index)] = {shown == "1", path};
  }
  return names;
}

TEST(OutputNames, CorpusNamesAndGroupsAgreeWithTheIndependentReader) {
  const auto documents = expectedNames();
  ASSERT_GT(documents.size(), 40u);
  int inFolders = 0, unicode = 0, hidden = 0;
  for (const auto& [file, names] : documents) {
    SCOPED_TRACE(file);
    for (const bool visibleOnly : {false, true}) {
      ScratchDir dir;
      ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0777), 0);
      std::vector<std::string> args = {"-utf8names", "-groups", "-unique", "-manifest", "m.json"};
      if (visibleOnly) args.push_back("-visible");
      args.insert(args.end(), {std::string(QUORVEX_CORPUS_DIR) + "/" + file, "out/p_"});
      const RunResult run = runQuorvex(args, dir.path());
      ASSERT_EQ(run.status, 0) << run.err;
      const Json layers = readManifest(dir)["layers"];
      size_t written = 0;
      for (const auto& [index, expected] : names) {
        SCOPED_TRACE(index);
        const Json& layer = layers.at(size_t(index));
        if (visibleOnly && !expected.shown) {
          EXPECT_EQ(layer["status"], "skipped");
          hidden += 1;
          continue;
        }
        EXPECT_EQ(layer["file"], expected.path);
        EXPECT_TRUE(fileExists(dir.file(expected.path))) << expected.path;
        ++written;
        // Paths start "out/p_", whose slash is at index 3; searching from 4 finds only a slash of
        // a group folder, as in "out/G/p_x.tga".
        if (!visibleOnly && expected.path.find('/', 4) != std::string::npos) ++inFolders;
        // 0xD0 is a UTF-8 lead byte of Cyrillic letters such as those of Фон, so this counts names
        // kept in Unicode.
        if (!visibleOnly && expected.path.find('\xD0') != std::string::npos) ++unicode;
      }
      size_t files = 0;
      for (const std::string& path : tree(dir.file("out")))
        if (path.back() != '/') ++files;
      // Files on disk, folders not counted, must equal the layers written, so no layer wrote an
      // extra file or replaced another's.
      EXPECT_EQ(files, written);
    }
  }
  // The corpus holds what these options are about.
  EXPECT_GT(inFolders, 10);
  EXPECT_GE(unicode, 3);
  EXPECT_GE(hidden, 3);
}

}  // namespace
