// -update: a file whose bytes would not change is left alone (bytes, time,
// inode), compared while it is encoded; everything else is as without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "output/byte_sink.h"
#include "output/file_output.h"
#include "output/tga_band_file.h"
#include "output/tga_file.h"
#include "output/tga_layout.h"
#include "test_support.h"

namespace {

TestLayer solid(const std::string& name, int w, int h, uint8_t red) {
  TestLayer layer = layerWith(w, h, {}, name);
  const size_t n = size_t(w) * size_t(h);
  layer.channels = {rawChannel(-1, filled(n, 0xFF)), rawChannel(0, filled(n, red)),
                    rawChannel(1, ramp(n, 0, 1)), rawChannel(2, filled(n, 0))};
  return layer;
}

struct Identity {
  ino_t inode = 0;
  long long seconds = 0, nanoseconds = 0;
  bool operator==(const Identity& o) const {
    return inode == o.inode && seconds == o.seconds && nanoseconds == o.nanoseconds;
  }
};

// Every entry of the directory but the document, by name.
std::map<std::string, Identity> identities(const ScratchDir& dir) {
  std::map<std::string, Identity> all;
  for (const std::string& name : dir.list()) {
    struct stat info;
    if (name == "in.psd" || lstat(dir.file(name).c_str(), &info) != 0) continue;
    all[name] = {info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  }
  return all;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

Bytes document() {
  TestDocument doc;
  doc.width = 64;
  doc.height = 64;
  doc.layers = {solid("a", 40, 30, 1), solid("dup", 3, 2, 0x11), solid("b", 64, 64, 2),
                solid("dup", 3, 2, 0x22)};
  return doc.build();
}

TEST(Update, ASecondRunChangesNothing) {
  ScratchDir dir;
  writeFile(dir.file("in.psd"), document());
  const std::vector<std::string> args = {"-update", "-manifest", "m.json", "in.psd"};
  const RunResult first = runQuorvex(args, dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  const auto before = identities(dir);
  ASSERT_EQ(before.size(), 4u);  // a, b, dup and the manifest
  // Long enough for a file written now to get another time.
  usleep(20000);
  const RunResult second = runQuorvex(args, dir.path());
  EXPECT_EQ(second.status, first.status);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err, first.err);
  // No file changed, the manifest included (it says what the first run
  // said), not even "dup.tga", which the earlier layer of that name would
  // have written in passing.
  EXPECT_EQ(identities(dir), before);
  const std::string manifest = text(readFile(dir.file("m.json")));
  EXPECT_EQ(count(manifest, "\"status\": \"unchanged\""), 0u);
  EXPECT_EQ(count(manifest, "\"status\": \"written\""), 4u);
  // Nor does a third.
  usleep(20000);
  EXPECT_EQ(runQuorvex(args, dir.path()).out, first.out);
  EXPECT_EQ(identities(dir), before);
}

TEST(Update, FilesThatDifferAreWrittenAsWithoutIt) {
  ScratchDir dir;
  writeFile(dir.file("in.psd"), document());
  ASSERT_EQ(runQuorvex({"in.psd"}, dir.path()).status, 0);
  std::map<std::string, Bytes> expected;
  for (const char* name : {"a.tga", "b.tga", "dup.tga"}) expected[name] = readFile(dir.file(name));
  // One byte changed at the end, a file cut short, a symbolic link to the
  // same bytes (which a write replaces).
  Bytes changed = expected["a.tga"];
  changed.back() ^= 1;
  writeFile(dir.file("a.tga"), changed);
  Bytes cut = expected["b.tga"];
  cut.resize(cut.size() / 2);
  writeFile(dir.file("b.tga"), cut);
  writeFile(dir.file("elsewhere"), expected["dup.tga"]);
  ASSERT_EQ(unlink(dir.file("dup.tga").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", dir.file("dup.tga").c_str()), 0);
  const auto before = identities(dir);
  const RunResult run = runQuorvex({"-update", "in.psd"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  const auto after = identities(dir);
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(dir.file(name)), bytes);
    EXPECT_NE(after.at(name).inode, before.at(name).inode);
    struct stat info;
    ASSERT_EQ(lstat(dir.file(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }
  EXPECT_EQ(after.at("elsewhere"), before.at("elsewhere"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.tga", "b.tga", "dup.tga", "elsewhere", "in.psd"}));
}

// In fresh folders a run with -update prints, exits and writes exactly what
// one without it does, also when writes fail or a later layer of a name
// cannot be had.
TEST(Update, FreshRunsAreTheSameWithAndWithoutIt) {
  TestDocument cutOff;
  cutOff.layers = {solid("x", 2, 1, 0x11), solid("x", 1, 1, 0x22)};
  cutOff.layerInfoPadding = 0;
  Bytes lateLayerMissing = cutOff.build();
  lateLayerMissing.resize(lateLayerMissing.size() - 4 - 12);
  const std::vector<std::vector<std::string>> argLists = {
      {"in.psd"},
      {"-layernum", "in.psd", "p_"},
      {"-manifest", "m.json", "-metatofn", "in.psd"},
      {"in.psd", "nowhere/"},
      {"-manifest", "m.json", "late.psd"},
  };
  for (const auto& args : argLists) {
    SCOPED_TRACE(args.back());
    ScratchDir plain, updating;
    for (const ScratchDir* dir : {&plain, &updating}) {
      writeFile(dir->file("in.psd"), document());
      writeFile(dir->file("late.psd"), lateLayerMissing);
    }
    std::vector<std::string> withUpdate = {"-update"};
    withUpdate.insert(withUpdate.end(), args.begin(), args.end());
    const RunResult a = runQuorvex(args, plain.path());
    const RunResult b = runQuorvex(withUpdate, updating.path());
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    ASSERT_EQ(plain.list(), updating.list());
    for (const std::string& name : plain.list())
      EXPECT_EQ(readFile(plain.file(name)), readFile(updating.file(name))) << name;
  }
}

// The comparison meets its first difference anywhere in a file of several
// pieces: what matched is copied from the old file, the rest written.
TEST(Update, DifferenceAnywhereInAFileOfManyPieces) {
  constexpr int kSide = 600;  // 1.4 MB, six pieces
  std::vector<uint8_t> rgba(size_t(4) * kSide * kSide);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + i / 4099);
  MemorySink encoded;
  ASSERT_TRUE(encodeTga(kSide, kSide, rgba.data(), encoded));
  const Bytes& expected = encoded.bytes;
  const size_t last = expected.size() - 1;
  for (const size_t flipped : {size_t(0), size_t(18), size_t(262144), size_t(700001), last}) {
    SCOPED_TRACE(flipped);
    ScratchDir dir;
    const std::string path = dir.file("l.tga");
    Bytes old = expected;
    old[flipped] ^= 0x40;
    writeFile(path, old);
    PendingFile file;
    bool unchanged = true;
    std::string error;
    ASSERT_TRUE(writeTgaUpdating(path, kSide, kSide, rgba.data(), &file, &unchanged, &error)) << error;
    EXPECT_FALSE(unchanged);
    EXPECT_EQ(readFile(path), old);  // nothing in place before the commit
    ASSERT_TRUE(file.commit(path, &error)) << error;
    EXPECT_EQ(readFile(path), expected);
  }
  ScratchDir dir;
  const std::string path = dir.file("l.tga");
  writeFile(path, expected);
  PendingFile file;
  bool unchanged = false;
  std::string error;
  ASSERT_TRUE(writeTgaUpdating(path, kSide, kSide, rgba.data(), &file, &unchanged, &error));
  EXPECT_TRUE(unchanged);
  EXPECT_EQ(file.descriptor(), -1);  // no file was made
  EXPECT_EQ(dir.list(), std::vector<std::string>{"l.tga"});
}

// A file written a band at a time, the bands out of order and on several
// threads, is the whole file's bytes; with -update, the bands the old file
// holds are not written, and a file that holds them all is not made.
TEST(Update, BandsInAnyOrderOnSeveralThreads) {
  constexpr int kSide = 600;
  constexpr int kRows = 37;  // 17 bands, the last of 8 rows
  std::vector<uint8_t> rgba(size_t(4) * kSide * kSide);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + i / 4099);
  MemorySink encoded;
  ASSERT_TRUE(encodeTga(kSide, kSide, rgba.data(), encoded));
  const Bytes& expected = encoded.bytes;
  auto writeBands = [&](TgaBandFile& file) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        for (int band = 16 - t; band >= 0; band -= 3) {
          const int first = band * kRows;
          EXPECT_TRUE(file.writeBand(first, std::min(kRows, kSide - first),
                                     rgba.data() + 4 * size_t(kSide) * size_t(first)));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  // What stands there before: nothing, the same bytes, one byte other,
  // a shorter file.
  const size_t last = expected.size() - 1;
  const struct {
    const char* what;
    bool update;
    int flipped;  // -1 none; -2 no old file; -3 one byte short
  } cases[] = {{"fresh", false, -2},       {"fresh over a file", false, -1},
               {"update, no file", true, -2}, {"update, same", true, -1},
               {"update, header", true, 12},  {"update, first band", true, 18},
               {"update, middle", true, 700001}, {"update, last byte", true, int(last)},
               {"update, shorter", true, -3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file("l.tga");
    Bytes old = expected;
    if (c.flipped >= 0) old[size_t(c.flipped)] ^= 0x40;
    if (c.flipped == -3) old.pop_back();
    if (c.flipped != -2) writeFile(path, old);
    TgaBandFile file;
    std::string error;
    ASSERT_TRUE(file.start(path, kSide, kSide, c.update, &error)) << error;
    writeBands(file);
    PendingFile pending;
    bool unchanged = false;
    ASSERT_TRUE(file.finish(&pending, &unchanged, &error)) << error;
    const bool same = c.update && c.flipped == -1;
    EXPECT_EQ(unchanged, same);
    if (same) {
      EXPECT_EQ(pending.descriptor(), -1);  // no file was made
    } else {
      ASSERT_TRUE(pending.commit(path, &error)) << error;
    }
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"l.tga"});
  }
}

}  // namespace
