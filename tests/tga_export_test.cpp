// Names and the TGA encoding, without running the binary.
#include <gtest/gtest.h>

#include <cstring>

#include "naming/layer_names.h"
#include "cli/options.h"
#include "output/tga_layout.h"

namespace {

TEST(NameCleaning, KeepsOnlyLettersDigitsDashAndUnderscore) {
  struct Case {
    const char* name;
    const char* cleaned;
  };
  const Case cases[] = {{"Sky & Sea 2", "Sky___Sea_2"}, {"a-b_c.d", "a-b_c_d"},
                        {"caf\xC3\xA9", "caf__"},         {"", ""},
                        {"/../x", "____x"},               {"\x7F\x80Z", "__Z"}};
  for (const Case& c : cases) {
    // The 34-byte record starts zeroed and strncpy copies at most 33 bytes, so the last byte
    // always stays zero and short names are zero-padded.
    char record[34] = {};
    std::strncpy(record, c.name, 33);
    // Each byte outside letters, digits, dash and underscore becomes one underscore, so the two
    // non-ASCII bytes in "caf\xC3\xA9" give two underscores and "Sky & Sea 2" gives three in a
    // row.
    EXPECT_EQ(cleanLayerName(copyLayerName(record)), c.cleaned);
  }
}

TEST(NameCopy, KeepsThirtyTwoBytes) {
  // The 33 characters plus the terminator fill all 34 bytes; only the first 32 are kept, so the
  // trailing X is dropped.
  char record[34] = "0123456789abcdef0123456789abcdefX";
  EXPECT_STREQ(copyLayerName(record).text, "0123456789abcdef0123456789abcdef");
}

TEST(Options, ParsingTable) {
  struct Case {
    std::vector<const char*> args;
    CommandAction action;
    bool metatofn, layernum;
    std::string input, prefix;
    // These defaults let the shorter rows below leave out the trailing fields.
    std::string manifest = "";
    std::string cmykProfile = "";
    bool srgb = false;
    bool masks = false, opacity = false, clip = false;
  };
  // Options count only before the input path; after it, the next argument is the prefix and later
  // ones are ignored, "--" ends option parsing, and a value option with an absent or empty value
  // gives MissingValue.
  const Case cases[] = {
      {{"q"}, CommandAction::ShowUsage, false, false, "", ""},
      {{"q", "in.psd", "-layernum"}, CommandAction::Run, false, false, "in.psd", "-layernum"},
      {{"q", "-layernum", "-metatofn", "in.psd", "p", "x"}, CommandAction::Run, true, true, "in.psd", "p"},
      {{"q", "-", "p"}, CommandAction::Run, false, false, "-", "p"},
      {{"q", "--", "-a"}, CommandAction::Run, false, false, "-a", ""},
      {{"q", "--help", "in.psd"}, CommandAction::ShowUsage, false, false, "", ""},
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
    // The pointer vector stands in for argv, and its size for argc.
    const CommandLine line = parseCommandLine(int(c.args.size()), c.args.data());
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    EXPECT_EQ(line.action, c.action);
    // Input is checked for every row, so non-Run actions must leave it empty.
    EXPECT_EQ(line.inputPath, c.input);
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

// The expected 18-byte header has type 2, width and height 2 as little-endian words, 32 bits per
// pixel and descriptor 8, meaning eight alpha bits with bottom-up order. Pixels are written as
// BGRA, so top-left (1,2,3,4) becomes 3,2,1,4 and comes after the bottom row.
TEST(TgaEncoding, UncompressedBottomRowFirst) {
  // 2x2, rows top to bottom: (1,2,3,4) (5,6,7,8) / (9,10,11,12) (13,14,15,16)
  const uint8_t rgba[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  MemorySink sink;
  ASSERT_TRUE(encodeTga(2, 2, rgba, sink));
  const std::vector<uint8_t> expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 8,
                                         11, 10, 9, 12, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8};
  EXPECT_EQ(sink.bytes, expected);
}

TEST(TgaEncoding, UniformImageIsNotRunLengthEncoded) {
  std::vector<uint8_t> rgba(4 * 300 * 2, 0x7F);
  MemorySink sink;
  ASSERT_TRUE(encodeTga(300, 2, rgba.data(), sink));
  // 300 by 2 pixels at 4 bytes each is 2400 bytes, plus the 18-byte header, giving 2418; byte 2
  // stays 2, so equal pixels are not compressed.
  EXPECT_EQ(sink.bytes.size(), 18u + 4 * 600);
  EXPECT_EQ(sink.bytes[2], 2);
}

}  // namespace
