// -outdir: many documents in one call, each into a folder of its own, with
// the same files as one call each, one report block a document, one
// manifest and one dyndep file for all of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

using Json = nlohmann::json;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes twoLayers(uint8_t red) {
  TestDocument doc;
  doc.layers = {solid("a", 2, 2, red), solid("b", 300, 40, uint8_t(red + 1))};
  return doc.build();
}

TEST(DocumentRuns, EachDocumentIntoAFolderOfItsOwn) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("art").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.file("more").c_str(), 0777), 0);
  writeFile(dir.file("art/hero.psd"), twoLayers(10));
  // Two documents that would share "a": each takes its whole name.
  writeFile(dir.file("art/a.psd"), twoLayers(20));
  writeFile(dir.file("art/a.psb"), twoLayers(30));
  // The same file name in another folder: each takes its whole name, and
  // as that is shared too, the later one is numbered.
  writeFile(dir.file("more/hero.psd"), twoLayers(40));
  writeFile(dir.file("art/broken.psd"), Bytes{'n', 'o', 't'});
  const std::vector<std::string> documents = {"art/hero.psd", "art/a.psd", "art/a.psb",
                                              "more/hero.psd", "art/broken.psd"};
  std::vector<std::string> args = {"-manifest", "all.json", "-outdir", "out"};
  args.insert(args.end(), documents.begin(), documents.end());
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> withThreads = {"-threads", threads};
    withThreads.insert(withThreads.end(), args.begin(), args.end());
    const RunResult run = runQuorvex(withThreads, dir.path());
    // The worst of the documents': one cannot be loaded.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dir.list("out"),
              (std::vector<std::string>{"a_psb", "a_psd", "hero_psd", "hero_psd_2"}));
    const char* const folders[] = {"hero_psd", "a_psd", "a_psb", "hero_psd_2"};
    // The same bytes as a call of its own for each.
    for (size_t i = 0; i < 4; ++i) {
      ScratchDir alone;
      ASSERT_EQ(runQuorvex({dir.file(documents[i]), alone.path() + "/"}, dir.path()).status, 0);
      const std::string folder = dir.file("out/") + folders[i];
      EXPECT_EQ(listDirectory(folder), alone.list());
      for (const std::string& file : alone.list())
        EXPECT_EQ(readFile(folder + "/" + file), readFile(alone.file(file))) << file;
    }
    // One block a document, in the order given, headed by its path.
    size_t at = 0;
    for (const std::string& document : documents) {
      const size_t block = run.out.find(document + ":\n", at);
      ASSERT_NE(block, std::string::npos) << run.out;
      at = block;
    }
    EXPECT_NE(run.out.find("art/broken.psd:\nError loading art/broken.psd\n"), std::string::npos);
    const Json manifest = Json::parse(text(readFile(dir.file("all.json"))));
    ASSERT_EQ(manifest["documents"].size(), documents.size());
    EXPECT_EQ(manifest["documents"][1]["input"], "art/a.psd");
    EXPECT_EQ(manifest["documents"][1]["layers"][0]["file"], "out/a_psd/a.tga");
    EXPECT_TRUE(manifest["documents"][4]["layers"].empty());
    EXPECT_FALSE(manifest["documents"][4]["error"].is_null());
  }
}

TEST(DocumentRuns, ListAndDyndepCoverEveryDocument) {
  ScratchDir dir;
  writeFile(dir.file("x.psd"), twoLayers(1));
  writeFile(dir.file("y.psd"), twoLayers(2));
  const RunResult list =
      runQuorvex({"-list", "-dyndep", "d.dd", "-manifest", "m.json", "-outdir", "o", "x.psd", "y.psd"},
                 dir.path());
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "o/x/a.tga\no/x/b.tga\no/y/a.tga\no/y/b.tga\n");
  // Planning writes the dyndep file alone, and makes no folder.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"d.dd", "x.psd", "y.psd"}));
  EXPECT_EQ(text(readFile(dir.file("d.dd"))),
            "ninja_dyndep_version = 1\nbuild m.json | o/x/a.tga o/x/b.tga o/y/a.tga o/y/b.tga: "
            "dyndep\n  restat = 1\n");
}

}  // namespace
