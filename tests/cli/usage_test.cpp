// The help tells the truth: every option of the table is in -help, in the
// README's usage block and in the man page.
#include <gtest/gtest.h>

#include <string>

#include "cli/options.h"
#include "test_support.h"

namespace {

std::string textOf(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Usage, EveryOptionIsInTheHelpTheReadmeAndTheManPage) {
  ScratchDir dir;
  const RunResult help = runQuorvex({"--help"}, dir.path());
  ASSERT_EQ(help.status, 0);
  const std::string readme = textOf(std::string(QUORVEX_SOURCE_DIR) + "/README.md");
  const size_t usage = readme.find("## Usage");
  ASSERT_NE(usage, std::string::npos);
  // The synopsis: the indented block right after the heading.
  const std::string synopsis =
      readme.substr(usage, readme.find("\n\n", readme.find("quorvex [", usage)) - usage);
  const std::string man = textOf(std::string(QUORVEX_SOURCE_DIR) + "/man/quorvex.1");
  for (const OptionHelp& option : optionHelp()) {
    SCOPED_TRACE(option.name);
    const std::string name = option.name;
    EXPECT_NE(help.out.find("  " + name + " "), std::string::npos);
    EXPECT_TRUE(synopsis.find("[" + name) != std::string::npos ||
                synopsis.find("| " + name) != std::string::npos)
        << synopsis;
    // Roff writes the dash as \-, each option a paragraph of its own, its
    // name in bold.
    const std::string roff = "\\" + name;
    const bool inMan = man.find(".B " + roff + "\n") != std::string::npos ||
                       man.find(".B " + roff + "\\") != std::string::npos ||
                       man.find(".BI " + roff + " ") != std::string::npos ||
                       man.find(".TP\n\\fB" + roff + "\\fR") != std::string::npos;
    EXPECT_TRUE(inMan);
  }
}

}  // namespace
