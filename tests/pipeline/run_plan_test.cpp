// -list: the files a run would write, planned from the records or from the
// decoded pixels alike, with the manifest the run would write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "naming/layer_names.h"
#include "pipeline/layer_looks.h"
#include "pipeline/run_plan.h"
#include "pipeline/run_report.h"
#include "psd/psd_document.h"
#include "test_support.h"

namespace {

// A channel record with only its id set, every other field left at TestChannel's defaults; "huge"
// and "negative" below carry such channels.
TestChannel noData(int16_t id) {
  TestChannel c;
  c.id = id;
  return c;
}

// Every way the records show a layer cannot be written, beside layers that
// can, two of one name, and a last layer whose data the file does not reach.
Bytes mixedDocument() {
  TestDocument doc;
  TestLayer empty = layerAt(0, 0, 0, 0, "group end");
  empty.channels = {codeOnlyChannel(0, 0)};
  TestLayer wide = layerAt(0, 0, 1, 65536, "wide");
  wide.channels = {rawChannel(0, filled(65536, 1))};
  TestLayer negative = layerAt(0, 0, 7, INT32_MIN, "negative");
  negative.channels = {codeOnlyChannel(0, 0), noData(1)};
  // Nine records in this order: index 1 is the empty one, indices 2 and 5 share the name "dup",
  // and 8 is "late", the indices that RecordsAndDecodedPixelsPlanAlike checks.
  doc.layers = {solid("bg", 2, 2, 1),
                empty,
                solid("dup", 1, 1, 0x11),
                solid("abcdefghij", 1, 1, 3),
                wide,
                solid("dup", 1, 1, 0x22),
                layerWith(30000, 30000, {noData(0)}, "huge"),
                negative,
                solid("late", 1, 1, 4)};
  // With no padding after the layer information, the fixed cut below lands where its comment says;
  // padding would move the end of the file away from "late"'s data.
  doc.layerInfoPadding = 0;
  Bytes bytes = doc.build();
  bytes.resize(bytes.size() - 4 - 12);  // the file ends where "late"'s data begins
  return bytes;
}

// Each name followed by a newline, as -list prints them: {"a", "b"} gives "a\nb\n".
std::string lines(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// A sorted copy, because the listed names come in plan order while the expected directory listings
// in this file are in name order.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(List, NamesExactlyTheFilesTheRunWrites) {
  // With "abcdefghij.tga" past 259 characters, with "bg.tga" not.
  const std::string longPrefix = "out/" + std::string(245, 'p');
  struct Case {
    std::string prefix;
    std::string folder;  // where the files go
    std::vector<std::string> listed;
  };
  // "dup.tga" is listed once and after "abcdefghij.tga" because the written "dup" is record 5,
  // which overwrites record 2. With the long prefix of 249 characters, "abcdefghij.tga" makes 263
  // and drops out, while "bg.tga" makes 255 and "dup.tga" 256.
  const Case cases[] = {
      {"", "", {"bg.tga", "abcdefghij.tga", "dup.tga"}},
      {"out/", "out", {"out/bg.tga", "out/abcdefghij.tga", "out/dup.tga"}},
      {longPrefix, "out", {longPrefix + "bg.tga", longPrefix + "dup.tga"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ScratchDir dir;
    writeFile(dir.file("in.psd"), mixedDocument());
    // "out" is made in every case, so with an empty prefix the scratch directory holds it beside
    // "in.psd", and the loop below skips both.
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const RunResult list = runQuorvex({"-list", "in.psd", c.prefix}, dir.path());
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, lines(c.listed));
    EXPECT_EQ(list.err, "");
    // -list leaves the directory as it found it: no layer file and nothing in "out".
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.psd", "out"}));
    EXPECT_TRUE(dir.list("out").empty());

    const RunResult run = runQuorvex({"in.psd", c.prefix}, dir.path());
    EXPECT_EQ(run.status, 1);  // the layers that cannot be written
    std::vector<std::string> written;
    for (const std::string& name : dir.list(c.folder))
      if (name != "in.psd" && name != "out")
        written.push_back((c.folder.empty() ? "" : c.folder + "/") + name);
    EXPECT_EQ(written, sorted(c.listed));
  }
}

TEST(List, WithAManifestWritesTheRunsManifestPlanned) {
  ScratchDir dir;
  TestDocument doc;
  TestLayer empty = layerAt(0, 0, 0, 0, "group end");
  empty.channels = {codeOnlyChannel(0, 0)};
  doc.layers = {solid("a", 2, 1, 1), empty, solid("b", 1, 1, 2), solid("a", 1, 1, 3)};
  writeFile(dir.file("in.psd"), doc.build());
  const RunResult list = runQuorvex({"-list", "-manifest", "planned.json", "in.psd"}, dir.path());
  EXPECT_EQ(list.status, 0);
  // "a" is listed once and last, since record 3 overwrites record 0; the empty "group end" is not
  // listed.
  EXPECT_EQ(list.out, "b.tga\na.tga\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.psd", "planned.json"}));
  ASSERT_EQ(runQuorvex({"-manifest", "run.json", "in.psd"}, dir.path()).status, 0);
  const Bytes planned = readFile(dir.file("planned.json"));
  const Bytes run = readFile(dir.file("run.json"));
  std::string expected(run.begin(), run.end());
  // Both keys are 9 characters with their quotes, so the replacement keeps the text's length, and
  // since "planned" holds no "written", searching again from the start ends.
  for (size_t at; (at = expected.find("\"written\"")) != std::string::npos;)
    expected.replace(at, 9, "\"planned\"");
  EXPECT_EQ(std::string(planned.begin(), planned.end()), expected);
}

TEST(List, ADocumentThatCannotBeLoaded) {
  ScratchDir dir;
  // Five bytes of text, which cannot be a loaded document.
  writeFile(dir.file("text.psd"), {'h', 'e', 'l', 'l', 'o'});
  const RunResult list = runQuorvex({"-list", "text.psd"}, dir.path());
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(std::count(list.err.begin(), list.err.end(), '\n'), 1) << list.err;
  EXPECT_EQ(list.err.rfind("quorvex: text.psd: ", 0), 0u) << list.err;
  // The manifest as the run writes it; with -dyndep, nothing at all.
  EXPECT_EQ(runQuorvex({"-list", "-manifest", "m.json", "text.psd"}, dir.path()).status, 1);
  // Even a document that cannot be loaded leaves the manifest behind.
  EXPECT_TRUE(fileExists(dir.file("m.json")));
  EXPECT_EQ(runQuorvex({"-list", "-dyndep", "x.dd", "-manifest", "n.json", "text.psd"}, dir.path()).status,
            1);
  // The -dyndep run left no "n.json", only the earlier "m.json".
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"m.json", "text.psd"}));
}

// The plan from the records is the plan a run that decodes every layer
// makes, for names that will depend on pixels.
TEST(List, RecordsAndDecodedPixelsPlanAlike) {
  NamingOptions plain, numbered;
  numbered.layernum = true;
  numbered.prefix = "p_";
  for (const NamingOptions* naming : {&plain, &numbered}) {
    PsdDocument fromRecords, decoded;
    const Bytes bytes = mixedDocument();
    ASSERT_TRUE(fromRecords.openFromMemory(bytes.data(), bytes.size()));
    ASSERT_TRUE(decoded.openFromMemory(bytes.data(), bytes.size()));
    // One plan from the layer records alone, the other from a document whose layers are decoded;
    // every status, file, overwriter and reason must match index by index.
    const auto a = planRun(fromRecords, *naming, ShapeRequest(), PlanSource::kRecords, 0);
    const auto b = planRun(decoded, *naming, ShapeRequest(), PlanSource::kPixels, 2);
    ASSERT_EQ(a.size(), 9u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(a[i].status, b[i].status);
      EXPECT_EQ(a[i].file, b[i].file);
      EXPECT_EQ(a[i].overwrittenBy, b[i].overwrittenBy);
      EXPECT_EQ(a[i].reason, b[i].reason);
    }
    EXPECT_EQ(a[0].status, LayerOutcome::Status::kPlanned);
    EXPECT_EQ(a[1].status, LayerOutcome::Status::kEmpty);
    // With layer numbers in the names the two "dup" records no longer collide, so nothing
    // overwrites record 2.
    EXPECT_EQ(a[2].overwrittenBy, naming == &plain ? 5 : -1);
    // "late" fails because the cut file ends where its data begins.
    EXPECT_EQ(a[8].status, LayerOutcome::Status::kFailed);
  }
}

}  // namespace
