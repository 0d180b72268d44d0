// -dyndep: the files a run writes as one Ninja dyndep statement, every
// path escaped, written by the planning step and the run alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_support.h"

namespace {

TEST(Dyndep, OneStatementWithEveryFileEscaped) {
  ScratchDir dir;
  TestDocument doc;
  doc.layers = {solid("bg", 1, 1, 1), solid("fg", 1, 1, 2), solid("bg", 1, 1, 3)};
  writeFile(dir.file("in.psd"), doc.build());
  ASSERT_EQ(mkdir(dir.file("o d").c_str(), 0755), 0);
  const std::string expected =
      "ninja_dyndep_version = 1\n"
      "build m$ $$.json | o$ d/p$$$:fg.tga o$ d/p$$$:bg.tga: dyndep\n"
      "  restat = 1\n";
  // The planning step writes only the dyndep file.
  const RunResult list =
      runQuorvex({"-list", "-dyndep", "x.dd", "-manifest", "m $.json", "in.psd", "o d/p$:"}, dir.path());
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "o d/p$:fg.tga\no d/p$:bg.tga\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.psd", "o d", "x.dd"}));
  const Bytes planned = readFile(dir.file("x.dd"));
  EXPECT_EQ(std::string(planned.begin(), planned.end()), expected);
  // A run writes the same, the layer files and the manifest.
  const RunResult run =
      runQuorvex({"-dyndep", "y.dd", "-manifest", "m $.json", "in.psd", "o d/p$:"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(dir.file("y.dd")), planned);
  EXPECT_TRUE(fileExists(dir.file("m $.json")));
  EXPECT_EQ(dir.list("o d"), (std::vector<std::string>{"p$:bg.tga", "p$:fg.tga"}));

  // Nothing to write: a statement without implicit outputs.
  TestDocument none;
  TestLayer empty = layerAt(0, 0, 0, 0, "group end");
  empty.channels = {codeOnlyChannel(0, 0)};
  none.layers = {empty};
  writeFile(dir.file("none.psd"), none.build());
  ASSERT_EQ(runQuorvex({"-list", "-dyndep", "z.dd", "-manifest", "m.json", "none.psd"}, dir.path()).status, 0);
  const Bytes nothing = readFile(dir.file("z.dd"));
  EXPECT_EQ(std::string(nothing.begin(), nothing.end()),
            "ninja_dyndep_version = 1\nbuild m.json: dyndep\n  restat = 1\n");
}

}  // namespace
