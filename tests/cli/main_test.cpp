// The command line as users and scripts see it: options, standard output,
// standard error, exit status and the files written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

// Heads standard output in the runs checked here, and --version prints it and nothing else.
const std::string kBanner = "quorvextga v1.0\n";
// The short usage, compared byte for byte. A bare call and an unknown option print it after the
// banner, while -h, -help and --help print a different text that begins "Usage: quorvex
// [options]".
const std::string kUsage =
    "Usage: quorvex [-metatofn] [-layernum] input.psd [prefix]\n\n"
    "Saves each layer as layername.tga file with optional prefix.\n"
    "PSD file should be one saved as a \"compatible\" and without\n"
    "anything special features such as layer groups.\n\n"
    "    -metatofn  use complex output name with prefix, layer\n"
    "               number, org. XY offset and layer name.\n\n"
    "    -layernum  add layer number to output filenames\n"
    "               (used without -metatofn)\n\n";

// Places the layer's top-left corner at (x, y). layerAt takes top, left, bottom, right, so x -5, y
// 10, w 2, h 3 gives 10, -5, 13, -3. Alpha comes first as ID -1, filled with 0xFF, so every pixel
// is opaque red at the given level.
TestLayer solidLayer(const std::string& name, int32_t x, int32_t y, int w, int h, uint8_t red) {
  TestLayer layer = layerAt(y, x, y + h, x + w, name);
  // Multiplies in size_t, so the sample count of a 65536-wide layer cannot overflow int.
  const size_t n = size_t(w) * size_t(h);
  layer.channels = {rawChannel(-1, filled(n, 0xFF)), rawChannel(0, filled(n, red)),
                    rawChannel(1, filled(n, 0)), rawChannel(2, filled(n, 0))};
  return layer;
}

// Writes a document with the given layers as in.psd in `dir`.
void writeDocument(const ScratchDir& dir, std::vector<TestLayer> layers,
                   const std::string& name = "in.psd") {
  TestDocument doc;
  doc.layers = std::move(layers);
  writeFile(dir.file(name), doc.build());
}

TEST(CommandLine, UsageWithoutInput) {
  ScratchDir dir;
  // With no arguments at all the run succeeds and prints only the banner and usage. With options
  // but no document it fails with status 2.
  RunResult bare = runQuorvex({}, dir.path());
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, kBanner + kUsage);
  EXPECT_EQ(bare.err, "");
  // Options without a document: a build step that lost its input fails.
  const std::vector<std::vector<std::string>> withoutInput = {
      {"-metatofn"}, {"-layernum", "-metatofn", "-layernum"}, {"-layernum", "--"},
      {"-update", "-threads", "1", "-manifest", "m.json"}};
  for (const auto& args : withoutInput) {
    RunResult run = runQuorvex(args, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "quorvex: no input document: give one after the options\n");
  }
  // None of the runs above leaves a file behind, not even the one given to -manifest m.json.
  EXPECT_EQ(dir.list(), std::vector<std::string>{});
  for (const char* asked : {"-h", "-help", "--help"}) {
    RunResult run = runQuorvex({asked}, dir.path());
    EXPECT_EQ(run.status, 0);
    // rfind from position 0 can only match at the start. This checks that the help begins with the
    // banner and the longer usage line without pinning the rest.
    EXPECT_EQ(run.out.rfind(kBanner + "Usage: quorvex [options] input.psd [prefix]\n", 0), 0u)
        << run.out;
    EXPECT_EQ(run.err, "");
  }
  RunResult version = runQuorvex({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kBanner);
}

TEST(CommandLine, UnknownOptionIsAnError) {
  ScratchDir dir;
  writeDocument(dir, {solidLayer("a", 0, 0, 1, 1, 1)});
  // A misspelt option stops the run before the document is read: status 2, the usage on standard
  // output, and nothing written.
  RunResult run = runQuorvex({"-layrnum", "in.psd"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kBanner + kUsage);
  EXPECT_NE(run.err.find("-layrnum"), std::string::npos);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"in.psd"});
}

TEST(CommandLine, DashFileNames) {
  ScratchDir dir;
  // A document literally named "-" is read as the input file of that name, not taken as an option.
  writeDocument(dir, {solidLayer("a", 0, 0, 1, 1, 1)}, "-");
  writeDocument(dir, {solidLayer("b", 0, 0, 1, 1, 1)}, "-x.psd");
  RunResult lone = runQuorvex({"-"}, dir.path());
  EXPECT_EQ(lone.status, 0) << lone.err;
  EXPECT_TRUE(fileExists(dir.file("a.tga")));
  // "--" ends the options, so "-x.psd" after it is the input. The -layernum before it still
  // applies, giving 0-b.tga.
  RunResult afterDashes = runQuorvex({"-layernum", "--", "-x.psd"}, dir.path());
  EXPECT_EQ(afterDashes.status, 0) << afterDashes.err;
  EXPECT_TRUE(fileExists(dir.file("0-b.tga")));
}

TEST(CommandLine, LoadErrors) {
  ScratchDir dir;
  writeFile(dir.file("text.psd"), {'h', 'e', 'l', 'l', 'o'});
  TestDocument wide;
  wide.depth = 24;
  writeFile(dir.file("deep.psd"), wide.build());
  // A missing file, bytes that are not a document, and a 24-bit depth all fail the same way. Each
  // gives status 1, "Error loading" on standard output, and one stderr line naming the input.
  for (const std::string input : {"missing.psd", "text.psd", "deep.psd"}) {
    RunResult run = runQuorvex({input}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner + "Error loading " + input + "\n");
    EXPECT_NE(run.err.find(input), std::string::npos);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_NE(runQuorvex({"deep.psd"}, dir.path()).err.find("24 bits"), std::string::npos);
  // missing.psd is not created, and no .tga is written for any of the three inputs.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"deep.psd", "text.psd"}));
}

TEST(CommandLine, ReportLines) {
  ScratchDir dir;
  // The x of -5 shows that negative offsets are reported as read. Flag 0x02 marks the layer
  // HIDDEN, yet its file is still written.
  TestLayer hidden = solidLayer("Sky & Sea 2", -5, 10, 2, 3, 1);
  hidden.flags = 0x02;
  // This 0x0 layer is reported but gets no file, as the directory listing below shows.
  TestLayer empty = layerAt(0, 0, 0, 0, "group end");
  empty.channels = {codeOnlyChannel(0, 0)};
  TestLayer cutOff = solidLayer("late", 0, 0, 1, 1, 1);
  TestDocument doc;
  doc.layers = {hidden, empty, cutOff};
  doc.layerInfoPadding = 0;
  Bytes bytes = doc.build();
  // With padding 0, the last 4 bytes are the global mask length. "late" has four raw channels of a
  // 2-byte code plus one sample each, 12 bytes, so this cut removes exactly its pixels while its
  // record, name included, stays.
  bytes.resize(bytes.size() - 4 - 12);  // the file ends where "late" begins
  writeFile(dir.file("in.psd"), bytes);
  RunResult run = runQuorvex({"in.psd"}, dir.path());
  // "late" should have been written and was not.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner +
                         "Layer 0: \"Sky & Sea 2\", width:2, height:3, x:-5, y:10, HIDDEN\n"
                         "Layer 1: \"group end\", width:0, height:0, x:0, y:0\n"
                         "Layer 2: FAILED (late)\n");
  EXPECT_NE(run.err.find("layer 2"), std::string::npos);
  // "Sky & Sea 2" becomes Sky___Sea_2, since the space, '&' and space each turn into '_'.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"Sky___Sea_2.tga", "in.psd"}));
}

TEST(CommandLine, OutputNames) {
  struct Case {
    std::vector<std::string> options;
    std::string prefix;
    std::string layerName;
    int index;
    std::string expected;
  };
  // In these cases '&', ' ', '.' and each byte of the UTF-8 'é' become '_', while '-' and '_'
  // stay. An empty name leaves ".tga", and -layernum puts "3-" first. -metatofn gives index, x and
  // y and wins over -layernum, a prefix that looks like an option is still a prefix, and names are
  // cut to 32 bytes.
  const Case cases[] = {
      {{}, "", "Sky & Sea 2", 0, "Sky___Sea_2.tga"},
      {{}, "", "a-b_c.d", 0, "a-b_c_d.tga"},
      {{}, "", "caf\xC3\xA9", 0, "caf__.tga"},
      {{}, "", "", 0, ".tga"},
      {{}, "p_", "", 0, "p_.tga"},
      {{"-layernum"}, "p_", "bg", 3, "p_3-bg.tga"},
      {{"-metatofn"}, "", "a", 0, "0-x-5_y10_a.tga"},
      {{"-layernum", "-metatofn"}, "", "a", 0, "0-x-5_y10_a.tga"},
      {{}, "-layernum", "a", 0, "-layernuma.tga"},
      {{}, "", "0123456789012345678901234567890123456789", 0, "01234567890123456789012345678901.tga"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<TestLayer> layers;
    // Builds c.index + 1 layers so the named one sits at that index; the ones before it are named
    // x0, x1 and so on.
    for (int i = 0; i <= c.index; ++i)
      layers.push_back(solidLayer(i == c.index ? c.layerName : "x" + std::to_string(i), -5, 10, 1, 1, 1));
    writeDocument(dir, layers);
    std::vector<std::string> args = c.options;
    args.push_back("in.psd");
    if (!c.prefix.empty()) args.push_back(c.prefix);
    // One more argument after the prefix changes no file name, and the run still exits 0.
    if (!c.prefix.empty()) args.push_back("ignored-extra");
    RunResult run = runQuorvex(args, dir.path());
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fileExists(dir.file(c.expected)));
    // The report shows the name as read, cut to 32 bytes, not cleaned.
    EXPECT_NE(run.out.find("\"" + c.layerName.substr(0, 32) + "\""), std::string::npos);
  }
}

TEST(CommandLine, FlattenedDocumentIsTheCanvasLayer) {
  // A layer section with an empty layer info, as the editor saves a lone
  // background, prints and writes exactly what no layer section does. The
  // file's name begins with a dot, which standard error points out.
  TestDocument none;
  none.noLayerInfo = true;
  none.width = 2;
  none.height = 1;
  // The image data is a 16-bit compression code of 0 (raw), then six samples: two pixels for each
  // of three channels.
  putU16(none.imageData, 0);
  append(none.imageData, {1, 2, 3, 4, 5, 6});
  TestDocument flattened = none;
  flattened.noLayerInfo = false;
  // The copy differs only in having a layer section, which holds one FMsk tagged block of 12 zero
  // bytes. So both documents must give the same file.
  flattened.sectionBlocks = taggedBlock("8BIM", "FMsk", Bytes(12, 0), 4, 4);
  struct Case {
    std::string prefix;
    std::string file;
    bool pointedOut;
  };
  // Standard error warns when the written name starts with a dot, which happens here with no
  // prefix or a folder prefix. "p_" gives p_.tga and no warning.
  const Case cases[] = {{"", ".tga", true}, {"out/", "out/.tga", true}, {"p_", "p_.tga", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes firstFile;
    for (const TestDocument* doc : {&none, &flattened}) {
      ScratchDir dir;
      mkdir(dir.file("out").c_str(), 0755);
      writeFile(dir.file("in.psd"), doc->build());
      std::vector<std::string> args = {"in.psd"};
      if (!c.prefix.empty()) args.push_back(c.prefix);
      RunResult run = runQuorvex(args, dir.path());
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, kBanner + "Layer 0: \"\", width:2, height:1, x:0, y:0\n");
      EXPECT_EQ(run.err.find("written as " + c.file) != std::string::npos, c.pointedOut) << run.err;
      const Bytes file = readFile(dir.file(c.file));
      // The 18-byte TGA header plus two pixels of 4 bytes each.
      EXPECT_EQ(file.size(), 18u + 8u);
      if (doc == &none) firstFile = file;
      else EXPECT_EQ(file, firstFile);
    }
  }
}

TEST(CommandLine, SameOutputNameKeepsTheLaterLayerAndSaysSo) {
  ScratchDir dir;
  // Both names clean to a_b.tga, so the second write replaces the first. The run still exits 0,
  // and standard error names both layers and the file.
  writeDocument(dir, {solidLayer("a b", 0, 0, 1, 1, 0x11), solidLayer("a.b", 0, 0, 1, 1, 0x22)});
  RunResult run = runQuorvex({"in.psd"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("layer 1"), std::string::npos);
  EXPECT_NE(run.err.find("layer 0"), std::string::npos);
  EXPECT_NE(run.err.find("a_b.tga"), std::string::npos);
  Bytes file = readFile(dir.file("a_b.tga"));
  ASSERT_EQ(file.size(), 22u);
  // 22 bytes is the header plus one 4-byte pixel. Pixels are stored blue, green, red, alpha, so
  // offset 2 of the pixel is red.
  EXPECT_EQ(file[18 + 2], 0x22);  // red of the later layer
}

TEST(CommandLine, TwentySixByteExample) {
  // 1x2: top pixel opaque red, bottom pixel blue with alpha 0x80.
  ScratchDir dir;
  TestLayer layer = layerAt(0, 0, 2, 1, "px");
  layer.channels = {rawChannel(-1, {0xFF, 0x80}), rawChannel(0, {0xFF, 0}), rawChannel(1, {0, 0}),
                    rawChannel(2, {0, 0xFF})};
  writeDocument(dir, {layer});
  ASSERT_EQ(runQuorvex({"in.psd"}, dir.path()).status, 0);
  // The header gives image type 2, width 1, height 2, 32 bits a pixel (0x20), and descriptor 0x08:
  // 8 alpha bits, rows from the bottom. So the half-transparent blue pixel (FF 00 00 80) comes
  // before the opaque red one (00 00 FF FF).
  const Bytes expected = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x20, 0x08,
                          0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(readFile(dir.file("px.tga")), expected);
}

TEST(CommandLine, FailedWritesAreReportedAndLeaveNothingBehind) {
  ScratchDir dir;
  writeDocument(dir, {solidLayer("big", 0, 0, 10, 10, 1), solidLayer("small", 0, 0, 1, 1, 2)});
  // An earlier file of the same name survives a write that fails.
  writeFile(dir.file("big.tga"), {'o', 'l', 'd'});
  // 418 is the 18-byte header plus 100 pixels of 4 bytes, which is over the 300 given. The 1x1
  // layer needs 22 and is written.
  RunResult full = runQuorvex({"in.psd"}, dir.path(), 300);  // a 10x10 layer needs 418 bytes
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("big.tga"), std::string::npos);
  EXPECT_EQ(readFile(dir.file("big.tga")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(readFile(dir.file("small.tga")).size(), 22u);
  // Only these three names remain, so the failed write leaves no partial or extra file.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"big.tga", "in.psd", "small.tga"}));

  // A prefix naming a directory that does not exist.
  RunResult missing = runQuorvex({"in.psd", "nowhere/"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  // The banner plus both layer lines: the report still comes out when every write fails.
  EXPECT_EQ(std::count(missing.out.begin(), missing.out.end(), '\n'), 3);
  EXPECT_NE(missing.err.find("nowhere/big.tga"), std::string::npos);
  EXPECT_NE(missing.err.find("nowhere/small.tga"), std::string::npos);

  // A prefix into a directory that holds something of the output's name.
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  // A directory in the place of small.tga makes that write fail, while big.tga is still written
  // beside it.
  ASSERT_EQ(mkdir(dir.file("out/small.tga").c_str(), 0755), 0);
  RunResult blocked = runQuorvex({"in.psd", "out/"}, dir.path());
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"big.tga", "small.tga"}));
}

TEST(CommandLine, NamesAndSizesTheTgaFormatCannotTake) {
  ScratchDir dir;
  // 65536 is one past the largest value the TGA header's 16-bit width field holds. The layer is
  // still reported, the run ends with status 1, and the next layer is written.
  TestLayer wide = layerAt(0, 0, 1, 65536, "wide");
  wide.channels = {rawChannel(0, filled(65536, 1))};
  writeDocument(dir, {wide, solidLayer("ok", 0, 0, 1, 1, 1)});
  RunResult run = runQuorvex({"in.psd"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Layer 0: \"wide\", width:65536, height:1"), std::string::npos);
  EXPECT_NE(run.err.find("wide"), std::string::npos);
  EXPECT_TRUE(fileExists(dir.file("ok.tga")));
  EXPECT_FALSE(fileExists(dir.file("wide.tga")));

  // This is past the 259-character limit the error cites. No file is written at all, not even
  // ok.tga, so the listing is unchanged.
  const std::string longPrefix(256, 'p');  // 256 + "ok.tga" is 262 characters
  RunResult tooLong = runQuorvex({"in.psd", longPrefix}, dir.path());
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_NE(tooLong.err.find("259"), std::string::npos);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.psd", "ok.tga"}));
}

}  // namespace

namespace {

TEST(CommandLine, ExitStatusSaysWhetherEveryLayerWasWritten) {
  TestLayer hidden = solidLayer("hidden", 0, 0, 2, 2, 1);
  hidden.flags = 0x02;
  TestLayer empty = layerAt(0, 0, 0, 0, "empty");
  empty.channels = {codeOnlyChannel(0, 0)};
  TestDocument whole;
  whole.layers = {solidLayer("a", 0, 0, 2, 2, 1), hidden, empty};
  TestDocument cut = whole;
  cut.layers.push_back(solidLayer("late", 0, 0, 1, 1, 1));
  cut.layerInfoPadding = 0;
  Bytes truncated = cut.build();
  truncated.resize(truncated.size() - 4 - 12);  // the file ends where "late" begins
  Bytes tiny = whole.build();
  tiny.resize(20);  // a header cut off: an empty canvas, and no pixels for it
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::string> options;
    int status;
  };
  // Here hidden and 0x0 layers leave the status at 0, with or without -visible. The file cut
  // before "late" and the 20-byte file give 1.
  const Case cases[] = {
      {"every layer written", whole.build(), {}, 0},
      {"hidden layers passed over on request", whole.build(), {"-visible"}, 0},
      {"a layer the file ends before", truncated, {}, 1},
      {"the canvas of a 20-byte file", tiny, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir.file("in.psd"), c.bytes);
    std::vector<std::string> args = c.options;
    args.push_back("in.psd");
    const RunResult run = runQuorvex(args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // FAILED appears in the report exactly in the runs that exit 1.
    EXPECT_EQ(run.out.find("FAILED") != std::string::npos, c.status == 1) << run.out;
  }
}

TEST(CommandLine, ArgumentsThatCountForNothingAreNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string warning;  // empty: none
  };
  // Surplus or misplaced arguments only draw a warning on standard error, and each run still exits
  // 0. An empty warning means standard error stays empty.
  const Case cases[] = {
      {{"in.psd", "p_", "b.psd", "-metatofn"},
       "quorvex: ignored after the prefix: 'b.psd' '-metatofn' (options go before the input)\n"},
      {{"in.psd", "-metatofn"},
       "quorvex: the prefix '-metatofn' is the name of an option, which counts only before the "
       "input; it is taken as the prefix of every file name\n"},
      {{"in.psd", "out"},
       "quorvex: the prefix 'out' is a folder, but without a '/' it is the start of each file "
       "name: the files go beside it, as outNAME.tga (give 'out/' to write into it)\n"},
      {{"in.psd", "out/"}, ""},
      {{"in.psd", "p_"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScratchDir dir;
    writeDocument(dir, {solidLayer("a", 0, 0, 1, 1, 1)});
    // The "out" folder exists in every case. So "out" without '/' draws the folder warning, while
    // "out/" writes into it silently.
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const RunResult run = runQuorvex(c.args, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.warning);
  }
}

TEST(CommandLine, QuietLeavesStandardOutputEmpty) {
  ScratchDir dir;
  TestLayer cutOff = solidLayer("late", 0, 0, 1, 1, 1);
  TestDocument doc;
  doc.layers = {solidLayer("a", 0, 0, 1, 1, 1), cutOff};
  doc.layerInfoPadding = 0;
  Bytes bytes = doc.build();
  // The same cut as in ReportLines: it removes the 12 bytes of "late"'s channels and the 4-byte
  // global mask length.
  bytes.resize(bytes.size() - 4 - 12);
  writeFile(dir.file("in.psd"), bytes);
  writeFile(dir.file("bad.psd"), Bytes{'n', 'o'});
  const RunResult failing = runQuorvex({"-quiet", "in.psd"}, dir.path());
  EXPECT_EQ(failing.status, 1);
  // -quiet drops the banner and report even when layers fail. Failures and load errors still reach
  // standard error, and the exit statuses stay the same.
  EXPECT_EQ(failing.out, "");
  EXPECT_NE(failing.err.find("quorvex: layer 1 (\"late\") not written"), std::string::npos);
  const RunResult unloadable = runQuorvex({"-quiet", "bad.psd"}, dir.path());
  EXPECT_EQ(unloadable.status, 1);
  EXPECT_EQ(unloadable.out, "");
  EXPECT_NE(unloadable.err.find("quorvex: bad.psd: "), std::string::npos);
  const RunResult wrong = runQuorvex({"-quiet", "-nonsense", "in.psd"}, dir.path());
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "");
  // The data asked for still comes out.
  const RunResult listed = runQuorvex({"-quiet", "-list", "in.psd"}, dir.path());
  // The listing holds only a.tga. "late", whose pixels the file ends before, is left out.
  EXPECT_EQ(listed.out, "a.tga\n");
}

}  // namespace
