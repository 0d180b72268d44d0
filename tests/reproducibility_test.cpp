// Outputs that depend only on the input and the options: the same bytes for
// every thread count and every run, and -list naming exactly what is
// written, on every document of the public corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "test_support.h"

namespace {

struct Outputs {
  RunResult run;
  std::map<std::string, Bytes> files;  // the manifest among them
};

// The document is given by its absolute path, so the folders differ only in
// what quorvex writes into them.
Outputs exportInto(const std::string& document, const std::vector<std::string>& options) {
  ScratchDir dir;
  std::vector<std::string> args = options;
  for (const char* a : {"-layernum", "-manifest", "m.json"}) args.push_back(a);
  args.push_back(document);
  Outputs outputs;
  outputs.run = runQuorvex(args, dir.path());
  for (const std::string& name : dir.list()) outputs.files[name] = readFile(dir.file(name));
  return outputs;
}

void expectSame(const Outputs& a, const Outputs& b) {
  EXPECT_EQ(a.run.status, b.run.status);
  EXPECT_EQ(a.run.out, b.run.out);
  EXPECT_EQ(a.run.err, b.run.err);
  ASSERT_EQ(a.files.size(), b.files.size());
  for (const auto& [name, bytes] : a.files) {
    auto other = b.files.find(name);
    ASSERT_NE(other, b.files.end()) << name;
    EXPECT_TRUE(bytes == other->second) << name;
  }
}

std::vector<std::string> corpusDocuments() {
  std::vector<std::string> documents;
  for (const std::string& name : listDirectory(QUORVEX_CORPUS_DIR)) {
    const std::string suffix = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if (suffix == ".psd" || suffix == ".psb")
      documents.push_back(std::string(QUORVEX_CORPUS_DIR) + "/" + name);
  }
  return documents;
}

TEST(Reproducible, EveryThreadCountAndEveryRunWritesTheSameBytes) {
  const std::vector<std::string> documents = corpusDocuments();
  ASSERT_GT(documents.size(), 50u);
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    const Outputs one = exportInto(document, {"-threads", "1"});
    expectSame(one, exportInto(document, {"-threads", "4"}));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under a sanitizer the pair above is the part it looks at; the rest
    // only costs the time of many runs.
    expectSame(one, exportInto(document, {"-threads", "2"}));
    expectSame(one, exportInto(document, {"-threads", "1"}));
#endif
  }
}

TEST(Reproducible, ListNamesWhatTheRunWritesOnEveryCorpusDocument) {
  for (const std::string& document : corpusDocuments()) {
    SCOPED_TRACE(document);
    ScratchDir dir;
    const RunResult list = runQuorvex({"-list", "-layernum", document}, dir.path());
    EXPECT_TRUE(dir.list().empty());
    const RunResult run = runQuorvex({"-layernum", document}, dir.path());
    if (run.status == 1 && run.out.find("Error loading") != std::string::npos) {
      EXPECT_EQ(list.status, 1);
      EXPECT_EQ(list.out, "");
      continue;
    }
    EXPECT_EQ(list.status, 0) << list.err;
    // -layernum names sort by index only up to 10 layers; compare as sets.
    std::vector<std::string> listed;
    for (size_t at = 0, end; (end = list.out.find('\n', at)) != std::string::npos; at = end + 1)
      listed.push_back(list.out.substr(at, end - at));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, dir.list());
  }
}

// What the files lack of the look, masks applied or not: a plan says of
// each layer what the run says, only "planned" for "written".
TEST(Reproducible, ListManifestIsTheRunsPlannedOnEveryCorpusDocument) {
  for (const std::string& document : corpusDocuments()) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-masks", "-opacity", "-clip"}}) {
      SCOPED_TRACE(document + (options.empty() ? "" : " shaped"));
      ScratchDir dir;
      std::vector<std::string> list = {"-list", "-manifest", "planned.json"};
      std::vector<std::string> run = {"-manifest", "run.json"};
      for (std::vector<std::string>* args : {&list, &run}) {
        args->insert(args->end(), options.begin(), options.end());
        args->insert(args->end(), {document, "out_"});
      }
      runQuorvex(list, dir.path());
      runQuorvex(run, dir.path());
      const Bytes planned = readFile(dir.file("planned.json"));
      const Bytes ran = readFile(dir.file("run.json"));
      std::string expected(ran.begin(), ran.end());
      for (size_t at; (at = expected.find("\"written\"")) != std::string::npos;)
        expected.replace(at, 9, "\"planned\"");
      EXPECT_EQ(std::string(planned.begin(), planned.end()), expected);
    }
  }
}

}  // namespace
