// What the input can do while it is read: a file that another program
// shrinks or rewrites mid-run, pipes and devices, an input without an end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "cli/report_printer.h"
#include "kind_documents.h"
#include "naming/layer_names.h"
#include "output/layer_writer.h"
#include "pipeline/stream_export.h"
#include "psd/psd_document.h"
#include "test_support.h"

namespace {

constexpr int kSide = 64;
constexpr uint64_t kTgaBytes = 18 + 4 * kSide * kSide;

// Four raw layers, each channel one value of its own, so that a layer's
// data can be found in the file.
Bytes fourLayers() {
  TestDocument doc;
  doc.width = doc.height = kSide;
  for (int i = 0; i < 4; ++i) {
    const uint8_t v = uint8_t(0x10 * (i + 1));
    doc.layers.push_back(layerWith(kSide, kSide,
                                   {rawChannel(-1, filled(kSide * kSide, uint8_t(v + 1))),
                                    rawChannel(0, filled(kSide * kSide, uint8_t(v + 2))),
                                    rawChannel(1, filled(kSide * kSide, uint8_t(v + 3))),
                                    rawChannel(2, filled(kSide * kSide, uint8_t(v + 4)))},
                                   "layer" + std::to_string(i)));
  }
  return doc.build();
}

// Where layer `index`'s alpha samples start.
size_t alphaDataOf(const Bytes& document, int index) {
  const Bytes run = filled(kSide * kSide, uint8_t(0x10 * (index + 1) + 1));
  return size_t(std::search(document.begin(), document.end(), run.begin(), run.end()) -
                document.begin());
}

// Files as usual, and once the first layer is written, the input changed
// under the run as `change` says.
class ChangingWriter : public FileLayerWriter {
 public:
  ChangingWriter(std::string input, std::function<void(const std::string&)> change)
      : input_(std::move(input)), change_(std::move(change)) {}

  bool prepare(const std::string& name, int width, int height, const uint8_t* rgba,
               PreparedLayer* prepared, std::string* error) override {
    const bool ok = FileLayerWriter::prepare(name, width, height, rgba, prepared, error);
    if (!changed_) change_(input_);
    changed_ = true;
    return ok;
  }

 private:
  std::string input_;
  std::function<void(const std::string&)> change_;
  bool changed_ = false;
};

struct ChangeCase {
  const char* what;
  // What happens to the file of `document` once layer 0 is written.
  std::function<void(const std::string& path, const Bytes& document)> change;
  const char* changed;   // the line that says so
  std::vector<std::string> files;
};

TEST(ChangingInput, LayersReadAfterTheChangeAreNamedAndTheRunFails) {
  const Bytes document = fourLayers();
  const std::string whole = "Layer %d: \"layer%d\", width:64, height:64, x:0, y:0\n";
  auto line = [&](int i) {
    char text[128];
    std::snprintf(text, sizeof text, whole.c_str(), i, i);
    return std::string(text);
  };
  const ChangeCase cases[] = {
      {"cut short in layer 2's data",
       [](const std::string& path, const Bytes& doc) {
         ASSERT_EQ(truncate(path.c_str(), off_t(alphaDataOf(doc, 2) + 1000)), 0);
       },
       "layers 1-2 may mix old and new content", {"layer0.tga", "layer1.tga", "layer2.tga"}},
      {"truncated to nothing",
       [](const std::string& path, const Bytes&) { ASSERT_EQ(truncate(path.c_str(), 0), 0); },
       "no layer's pixels mix old and new content", {"layer0.tga"}},
      {"rewritten in place, same size",
       [](const std::string& path, const Bytes& doc) {
         writeFile(path, Bytes(doc.size(), 0x7F));
       },
       "layers 1-3 may mix old and new content",
       {"layer0.tga", "layer1.tga", "layer2.tga", "layer3.tga"}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string input = dir.file("doc.psd");
    writeFile(input, document);
    // An old modification time, so that a rewrite within the same clock
    // tick still shows.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), old, 0), 0);
    mkdir(dir.file("out").c_str(), 0755);

    PsdDocument opened;
    ReadLimits everyLayer;
    everyLayer.changeCheckMicroseconds = 0;
    opened.setLimits(everyLayer);
    ASSERT_TRUE(opened.open(input.c_str()));
    ChangingWriter writer(input, [&](const std::string& path) { c.change(path, document); });
    NamingOptions naming;
    naming.prefix = dir.file("out/");
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
    ReportPrinter printer(out.get(), err.get(), "doc.psd");
    EXPECT_FALSE(streamLayers(opened, naming, writer, 0, printer));

    const std::string report = streamContents(out.get());
    const std::string reasons = streamContents(err.get());
    EXPECT_EQ(report.find(line(0)), 0u) << report;
    for (int i = 1; i < 4; ++i) {
      const bool written = i < int(c.files.size());
      const std::string failed =
          "Layer " + std::to_string(i) + ": FAILED (layer" + std::to_string(i) + ")\n";
      EXPECT_NE(report.find(written ? line(i) : failed), std::string::npos) << report;
    }
    EXPECT_NE(reasons.find("quorvex: doc.psd changed while it was being read"), std::string::npos)
        << reasons;
    EXPECT_NE(reasons.find(c.changed), std::string::npos) << reasons;
    // Every file written is whole; nothing else is left behind.
    EXPECT_EQ(dir.list("out"), c.files);
    for (const std::string& name : c.files)
      EXPECT_EQ(readFile(dir.file("out/" + name)).size(), kTgaBytes);
  }
}

// With the file looked at only now and then, as by default, the layers read
// after the change are still among those named; a few before it may be too.
TEST(ChangingInput, LookingNowAndThenStillNamesTheLayersReadAfterTheChange) {
  ScratchDir dir;
  const Bytes document = fourLayers();
  const std::string input = dir.file("doc.psd");
  writeFile(input, document);
  PsdDocument opened;
  ASSERT_TRUE(opened.open(input.c_str()));
  ChangingWriter writer(input, [&](const std::string& path) {
    ASSERT_EQ(truncate(path.c_str(), off_t(alphaDataOf(document, 2) + 1000)), 0);
  });
  NamingOptions naming;
  naming.prefix = dir.path() + "/";
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  ReportPrinter printer(out.get(), err.get(), "doc.psd");
  EXPECT_FALSE(streamLayers(opened, naming, writer, 0, printer));
  const std::string reasons = streamContents(err.get());
  const size_t line = reasons.find("quorvex: doc.psd changed while it was being read: layers ");
  ASSERT_NE(line, std::string::npos) << reasons;
  const std::string named = reasons.substr(line);
  EXPECT_TRUE(named.find("0-2 may") != std::string::npos ||
              named.find("1-2 may") != std::string::npos)
      << named;
}

TEST(ChangingInput, SamplesTheFileNoLongerHoldsReadAsZeros) {
  // Read in one go and through windows alike.
  for (const uint64_t atOnce : {uint64_t{4} << 20, uint64_t{0}}) {
    SCOPED_TRACE(atOnce);
    ScratchDir dir;
    const Bytes document = fourLayers();
    const std::string input = dir.file("doc.psd");
    writeFile(input, document);
    PsdDocument opened;
    ReadLimits limits;
    limits.layerReadAtOnceBytes = atOnce;
    opened.setLimits(limits);
    ASSERT_TRUE(opened.open(input.c_str()));
    // Planned while the file is whole, read once it is cut in layer 0's
    // alpha: a short read, not a fault.
    PixelStore store;
    PixelStatus status = PixelStatus::NotReached;
    LayerDecode decode;
    ASSERT_EQ(opened.planNextLayer(&store, &status, &decode), 0);
    ASSERT_EQ(status, PixelStatus::Decoded);
    const size_t cut = alphaDataOf(document, 0) + 100;
    ASSERT_EQ(truncate(input.c_str(), off_t(cut)), 0);
    const uint64_t readOrder = decode.run(PixelOrder::kPackedArgb);
    EXPECT_TRUE(opened.inputChanged());
    EXPECT_TRUE(opened.mayMixOldAndNew(readOrder));
    EXPECT_EQ(store.data()[99] >> 24, 0x11u);
    EXPECT_EQ(store.data()[100], 0u);  // alpha 0, and every colour past the end
    EXPECT_EQ(store.data()[kSide * kSide - 1], 0u);
  }
}

// A file reads as the same bytes in memory do, whether a layer's channels
// are read in one go or through windows of their own, for every kind, a
// layer several windows long among them.
TEST(FileInput, ReadsLikeMemoryBothWays) {
  std::vector<KindDocument> kinds = kindDocuments();
  TestDocument big;
  big.width = 700;
  big.height = 500;
  const Bytes noise = ramp(700 * 500, 3, 7);
  big.layers.push_back(layerWith(700, 500,
                                 {rawChannel(0, noise), packBitsChannelFromSamples(1, noise, 700),
                                  zipChannel(2, noise, 700, true),
                                  zipChannel(-1, noise, 700, false)},
                                 "big"));
  kinds.push_back({"several windows", big});
  for (const KindDocument& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ScratchDir dir;
    const Bytes bytes = kind.document.build();
    writeFile(dir.file("doc.psd"), bytes);
    PsdDocument fromMemory;
    ASSERT_TRUE(loadBytes(fromMemory, bytes));
    for (const uint64_t atOnce : {uint64_t{4} << 20, uint64_t{0}}) {
      PsdDocument fromFile;
      ReadLimits limits;
      limits.layerReadAtOnceBytes = atOnce;
      fromFile.setLimits(limits);
      ASSERT_TRUE(fromFile.load(dir.file("doc.psd").c_str()));
      ASSERT_EQ(fromFile.layerCount(), fromMemory.layerCount());
      for (int i = 0; i < fromMemory.layerCount(); ++i) {
        EXPECT_EQ(fromFile.layerPixelStatus(i), fromMemory.layerPixelStatus(i));
        EXPECT_EQ(layerWords(fromFile, i), layerWords(fromMemory, i)) << "layer " << i;
      }
      EXPECT_FALSE(fromFile.inputChanged());
    }
  }
}

TEST(ChangingInput, AnUnchangedFileIsNotReported) {
  ScratchDir dir;
  const std::string input = dir.file("doc.psd");
  writeFile(input, fourLayers());
  const RunResult run = runQuorvex({input}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// A FIFO fed by another thread, as a pipe from another program would be.
class Fifo {
 public:
  Fifo(const std::string& path, Bytes bytes) : path_(path) {
    // A reader that refuses the input stops reading: a write error here,
    // not the end of the test program.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    feeder_ = std::thread([this, bytes] {
      const int fd = ::open(path_.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;  // the reader stopped reading
        done += size_t(put);
      }
      ::close(fd);
    });
  }
  ~Fifo() { feeder_.join(); }

 private:
  std::string path_;
  std::thread feeder_;
};

TEST(StreamInput, FifoReadsLikeTheFile) {
  ScratchDir dir;
  const Bytes document = fourLayers();
  PsdDocument fromMemory;
  ASSERT_TRUE(loadBytes(fromMemory, document));
  PsdDocument fromFifo;
  {
    Fifo fifo(dir.file("pipe"), document);
    ASSERT_TRUE(fromFifo.load(dir.file("pipe").c_str())) << fromFifo.loadErrorText();
  }
  ASSERT_EQ(fromFifo.layerCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(layerWords(fromFifo, i), layerWords(fromMemory, i));
  EXPECT_FALSE(fromFifo.inputChanged());
}

TEST(StreamInput, RefusedOnceItPassesTheLimit) {
  const Bytes document = fourLayers();
  struct LimitCase {
    uint64_t limit;
    bool loads;
  };
  // Exactly the limit still loads; a byte more does not.
  for (const LimitCase c : {LimitCase{document.size(), true}, LimitCase{document.size() - 1, false},
                            LimitCase{4096, false}}) {
    SCOPED_TRACE(c.limit);
    ScratchDir dir;
    PsdDocument doc;
    ReadLimits limits;
    limits.streamInputBytes = c.limit;
    doc.setLimits(limits);
    {
      Fifo fifo(dir.file("pipe"), document);
      EXPECT_EQ(doc.load(dir.file("pipe").c_str()), c.loads);
    }
    EXPECT_EQ(doc.loadStatus(), c.loads ? LoadStatus::Ok : LoadStatus::TooLarge);
    if (!c.loads) {
      EXPECT_NE(doc.loadErrorText().find("not a regular file"), std::string::npos);
    }
  }
}

TEST(StreamInput, CharacterDevices) {
  // An endless device is refused at the limit, not read until memory runs out.
  PsdDocument zero;
  ReadLimits limits;
  limits.streamInputBytes = uint64_t{8} << 20;
  zero.setLimits(limits);
  EXPECT_FALSE(zero.open("/dev/zero"));
  EXPECT_EQ(zero.loadStatus(), LoadStatus::TooLarge);
  EXPECT_EQ(zero.loadErrorText(),
            "not a regular file, and longer than the 8 MiB quorvex reads from a pipe or device; "
            "give the document as a file");
  // An empty one is read, and is no document.
  PsdDocument null;
  EXPECT_FALSE(null.open("/dev/null"));
  EXPECT_EQ(null.loadStatus(), LoadStatus::NotPsd);
}

TEST(StreamInput, CommandLineOnAFifoAndADirectory) {
  ScratchDir dir;
  const Bytes document = fourLayers();
  writeFile(dir.file("doc.psd"), document);
  const RunResult fromFile = runQuorvex({"doc.psd", "file_"}, dir.path());
  RunResult fromFifo;
  {
    Fifo fifo(dir.file("pipe"), document);
    fromFifo = runQuorvex({"pipe", "fifo_"}, dir.path());
  }
  EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
  EXPECT_EQ(fromFifo.out, fromFile.out);
  for (int i = 0; i < 4; ++i) {
    const std::string name = "layer" + std::to_string(i) + ".tga";
    EXPECT_EQ(readFile(dir.file("fifo_" + name)), readFile(dir.file("file_" + name)));
  }
  const RunResult directory = runQuorvex({"."}, dir.path());
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "quorvex: .: Is a directory\n");
}

}  // namespace
