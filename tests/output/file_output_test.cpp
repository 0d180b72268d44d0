// Files out of sight until committed: nameless, or a named temporary where
// that is refused or not asked for; and few descriptors held by layers
// waiting their turn.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "output/file_output.h"
#include "output/layer_writer.h"
#include "test_support.h"

namespace {

// Both ways a file waits for its commit: nameless, or (where O_TMPFILE is
// refused, or not asked for) under a temporary name beside the target. The
// target stays as it was until then; a file never committed leaves nothing.
TEST(FileOutput, PendingFilesAreOutOfSightUntilCommitted) {
  const mode_t umaskNow = umask(0);
  umask(umaskNow);
  for (TemporaryKind kind : {TemporaryKind::kAnonymousWherePossible, TemporaryKind::kNamed}) {
    ScratchDir dir;
    SCOPED_TRACE(kind == TemporaryKind::kNamed ? "named" : "anonymous");
    const bool named = kind == TemporaryKind::kNamed || !anonymousFilesWork(dir.path());
    writeFile(dir.file("t"), {'o', 'l', 'd'});
    {
      PendingFile dropped;
      ASSERT_TRUE(dropped.create(dir.file("u"), kind));
      ASSERT_TRUE(dropped.finishWriting());
    }
    PendingFile file;
    ASSERT_TRUE(file.create(dir.file("t"), kind));
    ASSERT_EQ(write(file.descriptor(), "new", 3), 3);
    ASSERT_TRUE(file.finishWriting());
    const std::vector<std::string> waiting = dir.list();
    EXPECT_EQ(waiting.size(), named ? 2u : 1u);
    if (named) {
      EXPECT_TRUE(startsWith(waiting[0], ".quorvex-" + std::to_string(getpid()) + "-")) << waiting[0];
    }
    EXPECT_EQ(readFile(dir.file("t")), (Bytes{'o', 'l', 'd'}));
    std::string error;
    ASSERT_TRUE(file.commit(dir.file("t"), &error)) << error;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"t"});
    EXPECT_EQ(readFile(dir.file("t")), (Bytes{'n', 'e', 'w'}));
    struct stat info;
    ASSERT_EQ(stat(dir.file("t").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~umaskNow);

    EXPECT_FALSE(file.create(dir.file("missing/t"), kind));
    EXPECT_EQ(errno, ENOENT);
  }
}

// Layers waiting for an earlier one hold a descriptor each only up to a
// bound; past it they wait under a temporary name. Committed in layer order,
// the later of two layers of one name is the one that stays.
TEST(FileOutput, WaitingLayersHoldFewDescriptors) {
  ScratchDir dir;
  FileLayerWriter writer;
  const int count = 2 * kMaxWaitingAnonymousFiles + 10;
  const int names = count / 2;
  const size_t descriptorsBefore = listDirectory("/proc/self/fd").size();
  std::vector<PreparedLayer> prepared(count);
  for (int i = 0; i < count; ++i) {
    const uint8_t pixel[4] = {uint8_t(i), 0, 0, 0xFF};
    std::string error;
    ASSERT_TRUE(writer.prepare(dir.file("n" + std::to_string(i % names) + ".tga"), 1, 1, pixel,
                               &prepared[size_t(i)], &error))
        << error;
  }
  const size_t held = listDirectory("/proc/self/fd").size() - descriptorsBefore;
  EXPECT_LE(held, size_t(kMaxWaitingAnonymousFiles));
  // Each has a descriptor or a name, not both.
  EXPECT_EQ(held + dir.list().size(), size_t(count));
  for (PreparedLayer& layer : prepared) {
    std::string error;
    EXPECT_TRUE(writer.commit(layer, &error)) << error;
  }
  EXPECT_EQ(listDirectory("/proc/self/fd").size(), descriptorsBefore);
  ASSERT_EQ(dir.list().size(), size_t(names));
  for (int i = 0; i < names; ++i) {
    const Bytes file = readFile(dir.file("n" + std::to_string(i) + ".tga"));
    ASSERT_EQ(file.size(), 22u);
    EXPECT_EQ(file[18 + 2], uint8_t(i + names)) << i;  // red of the later layer
  }
}

}  // namespace
