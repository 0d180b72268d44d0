// The command line parsed: every option from the one table, and the usage
// errors a run refuses before it reads anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "cli/options.h"
#include "test_support.h"

namespace {

// Each case is an argv whose first entry, "q", stands for the program name. Cases that stop after
// the prefix take the defaults below: no manifest, no CMYK profile and every flag false. Once the
// input is read, the next argument is the prefix even when it looks like an option, as "-layernum"
// and "-manifest" show.
TEST(Options, ParsingTable) {
  struct Case {
    std::vector<const char*> args;
    CommandAction action;
    bool metatofn, layernum;
    std::string input, prefix;
    // These defaults let most cases list only the fields they care about, through aggregate
    // initialisation in declaration order.
    std::string manifest = "";
    std::string cmykProfile = "";
    bool srgb = false;
    bool masks = false, opacity = false, clip = false;
  };
  const Case cases[] = {
      {{"q"}, CommandAction::ShowUsage, false, false, "", ""},
      {{"q", "in.psd", "-layernum"}, CommandAction::Run, false, false, "in.psd", "-layernum"},
      {{"q", "-layernum", "-metatofn", "in.psd", "p", "x"}, CommandAction::Run, true, true, "in.psd", "p"},
      {{"q", "-", "p"}, CommandAction::Run, false, false, "-", "p"},
      {{"q", "--", "-a"}, CommandAction::Run, false, false, "-a", ""},
      {{"q", "--help", "in.psd"}, CommandAction::ShowHelp, false, false, "", ""},
      {{"q", "-h"}, CommandAction::ShowHelp, false, false, "", ""},
      // Options without a document are a mistake, not a question.
      {{"q", "-layernum"}, CommandAction::BadUsage, false, false, "", ""},
      {{"q", "-update", "-threads", "1", "-manifest", "m.json"}, CommandAction::BadUsage, false,
       false, "", ""},
      {{"q", "--"}, CommandAction::BadUsage, false, false, "", ""},
      // Two of them cannot share standard output.
      {{"q", "-list", "-manifest", "-", "in.psd"}, CommandAction::BadUsage, false, false, "in.psd",
       ""},
      {{"q", "--version"}, CommandAction::ShowVersion, false, false, "", ""},
      {{"q", "-v", "in.psd"}, CommandAction::UnknownOption, false, false, "", ""},
      {{"q", "--metatofn", "in.psd"}, CommandAction::UnknownOption, false, false, "", ""},
      {{"q", "-manifest", "m.json", "-layernum", "in.psd"}, CommandAction::Run, false, true, "in.psd", "", "m.json"},
      // The manifest's file is the next argument, whatever it looks like.
      {{"q", "-manifest", "-layernum", "in.psd"}, CommandAction::Run, false, false, "in.psd", "", "-layernum"},
      {{"q", "in.psd", "-manifest", "m.json"}, CommandAction::Run, false, false, "in.psd", "-manifest"},
      {{"q", "-manifest"}, CommandAction::MissingValue, false, false, "", ""},
      {{"q", "-manifest", ""}, CommandAction::MissingValue, false, false, "", ""},
      {{"q", "-cmykprofile", "p.icc", "-srgb", "in.psd"}, CommandAction::Run, false, false, "in.psd",
       "", "", "p.icc", true},
      {{"q", "-srgb", "-cmykprofile"}, CommandAction::MissingValue, false, false, "", ""},
      {{"q", "-clip", "-masks", "-opacity", "in.psd"}, CommandAction::Run, false, false, "in.psd",
       "", "", "", false, true, true, true},
      {{"q", "-opacity", "in.psd"}, CommandAction::Run, false, false, "in.psd", "", "", "", false,
       false, true, false},
      {{"q", "-mask", "in.psd"}, CommandAction::UnknownOption, false, false, "", ""},
  };
  for (const Case& c : cases) {
    // argc is taken from the vector's size, so the table needs no terminating null entry.
    const CommandLine line = parseCommandLine(int(c.args.size()), c.args.data());
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    EXPECT_EQ(line.action, c.action);
    // A command line with no inputs compares as the empty string. The refused "-list -manifest -"
    // case still records "in.psd": the input is kept even when the action is BadUsage.
    EXPECT_EQ(line.inputs.empty() ? std::string() : line.inputs.front(), c.input);
    // Only Run cases check the remaining fields; for the other actions their values are not part
    // of the contract tested here.
    if (c.action == CommandAction::Run) {
      EXPECT_EQ(line.metatofn, c.metatofn);
      EXPECT_EQ(line.layernum, c.layernum);
      EXPECT_EQ(line.prefix, c.prefix);
      EXPECT_EQ(line.manifestPath, c.manifest);
      EXPECT_EQ(line.cmykProfilePath, c.cmykProfile);
      EXPECT_EQ(line.srgb, c.srgb);
      EXPECT_EQ(line.masks, c.masks);
      EXPECT_EQ(line.opacity, c.opacity);
      EXPECT_EQ(line.clip, c.clip);
    }
  }
}

// A refused run that is not in -list mode must start its standard output with this banner followed
// by the usage text.
const std::string kBanner = "quorvextga v1.0\n";

// Every argument list must end with status 2 and exactly one standard-error line starting
// "quorvex: ". The folder must still hold only in.psd, so nothing, not even x.dd, is created
// before the refusal. The -threads cases bracket the accepted range: 0, signs, empty, 1025 and an
// overflowing number are all refused.
TEST(BuildOptions, UsageErrors) {
  ScratchDir dir;
  TestDocument doc;
  doc.layers = {solid("a", 1, 1, 1)};
  writeFile(dir.file("in.psd"), doc.build());
  const std::vector<std::vector<std::string>> argLists = {
      {"-dyndep", "x.dd", "in.psd"},
      {"-list", "-dyndep", "x.dd", "in.psd"},
      {"-list", "-dyndep", "x.dd", "-manifest", "a|b.json", "in.psd"},
      {"-dyndep", "x.dd", "-manifest", "m.json", "in.psd", "p|"},
      {"-dyndep", "x.dd", "-manifest", "m.json", "in.psd", "p\n"},
      {"-list", "in.psd", "line\nbreak"},
      {"-threads", "0", "in.psd"},
      {"-threads", "x", "in.psd"},
      {"-threads", "-1", "in.psd"},
      {"-threads", "+2", "in.psd"},
      {"-threads", "", "in.psd"},
      {"-threads", "1025", "in.psd"},
      {"-threads", "99999999999999999999", "in.psd"},
      {"-list", "-threads"},
  };
  for (const auto& args : argLists) {
    // Every list has at least two arguments, so args[1] is always in range.
    SCOPED_TRACE(args[0] + " " + args[1]);
    const RunResult run = runQuorvex(args, dir.path());
    EXPECT_EQ(run.status, 2);
    // Counting newlines checks that the error is a single line, not a message plus usage text on
    // standard error.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("quorvex: ", 0), 0u) << run.err;
    // -list's output holds names only, so not even the usage text.
    if (args[0] == "-list") EXPECT_EQ(run.out, "");
    else EXPECT_EQ(run.out.rfind(kBanner + "Usage:", 0), 0u);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.psd"});
  }
}

// Options may come in any order before the input, and all of them are read from one argv here. The
// prefix follows the input.
TEST(BuildOptions, ParsedFromTheOneTable) {
  const char* args[] = {"q", "-threads", "3", "-update", "-list", "-dyndep", "x.dd",
                        "-manifest", "m.json", "in.psd", "p_"};
  const CommandLine line = parseCommandLine(int(std::size(args)), args);
  EXPECT_EQ(line.action, CommandAction::Run);
  EXPECT_EQ(line.threads, 3);
  EXPECT_TRUE(line.update);
  EXPECT_TRUE(line.list);
  EXPECT_EQ(line.dyndepPath, "x.dd");
  EXPECT_EQ(line.prefix, "p_");
  const char* most[] = {"q", "-threads", "1024", "in.psd"};
  // 1024 is the largest accepted count; 1025 is refused in UsageErrors.
  EXPECT_EQ(parseCommandLine(4, most).threads, 1024);
  const char* none[] = {"q", "in.psd"};
  // Zero comes only from omitting the option, because an explicit "-threads 0" is a usage error.
  EXPECT_EQ(parseCommandLine(2, none).threads, 0);  // one per core
}

}  // namespace
