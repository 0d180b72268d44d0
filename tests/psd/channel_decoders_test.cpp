// Channels decoded block by block against a deliberately plain reading that
// takes one byte and one sample at a time, on random documents whose channel
// lengths in the records are right: any difference is a fast-path bug. And a
// ZIP stream that fails its checksum, which keeps every byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "psd/psd_document.h"
#include "test_support.h"

namespace {

// ---- The plain reading ----------------------------------------------------

// One channel as it lies in the file: its stored bytes, of which only the
// first `available` made it into the file.
struct StoredChannel {
  int16_t id;
  const Bytes* bytes;
  size_t available;
};

class PlainChannel {
 public:
  PlainChannel(const StoredChannel& c, int width, int height)
      : c_(c), width_(size_t(width)), pixels_(size_t(width) * size_t(height)), rows_(height) {}

  // The samples in order. Fewer than the pixel count leave the rest of the
  // layer as it was; `fed` is false when the channel stores nothing at all.
  Bytes samples(bool* fed) const {
    Bytes out;
    *fed = true;
    if (c_.bytes->empty()) {  // a channel of no bytes is raw: all zeros
      out.assign(pixels_, 0);
      return out;
    }
    if (c_.available < 2) {
      *fed = false;
      return out;
    }
    const uint32_t code = (uint32_t(byteAt(0)) << 8) | byteAt(1);
    switch (code) {
      case 0:
        for (size_t i = 0; i < pixels_; ++i) out.push_back(byteAt(2 + i));
        break;
      case 1: packBits(out); break;
      case 2:
      case 3: zip(code == 3, out); break;
      default: *fed = false; break;
    }
    return out;
  }

 private:
  // Bytes past what the file holds read as 0.
  uint8_t byteAt(size_t at) const { return at < c_.available ? (*c_.bytes)[at] : 0; }

  void packBits(Bytes& out) const {
    size_t pos = 2 + 2 * size_t(rows_);
    for (int y = 0; y < rows_; ++y) {
      const size_t countAt = 2 + 2 * size_t(y);
      if (countAt >= c_.available) break;  // this and every later count are gone
      const uint32_t count =
          countAt + 1 < c_.available ? (uint32_t(byteAt(countAt)) << 8) | byteAt(countAt + 1) : 0;
      uint32_t consumed = 0;
      while (consumed < count) {
        const uint8_t header = byteAt(pos++);
        ++consumed;
        if (header > 0x80) {
          const uint8_t value = byteAt(pos++);
          ++consumed;
          for (int k = 0; k < 257 - header; ++k) out.push_back(value);
        } else if (header < 0x80) {
          for (int k = 0; k <= header; ++k) {
            out.push_back(byteAt(pos++));
            ++consumed;
          }
        }
      }
    }
  }

  void zip(bool predicted, Bytes& out) const {
    const Bytes input(c_.bytes->begin() + 2, c_.bytes->begin() + long(c_.available));
    Bytes inflated(pixels_ ? pixels_ : 1);
    uLongf produced = uLongf(inflated.size());
    // On a damaged or short stream zlib still reports what it produced.
    uncompress(inflated.data(), &produced, input.data(), uLong(input.size()));
    for (size_t i = 0; i < pixels_; ++i) {
      const uint8_t stored = i < produced ? inflated[i] : 0;
      if (predicted && i % width_ != 0) {
        out.push_back(uint8_t(out.back() + stored));
      } else {
        out.push_back(stored);
      }
    }
  }

  StoredChannel c_;
  size_t width_;
  size_t pixels_;
  int rows_;
};

void storePlain(PackedPixel& word, int16_t id, uint8_t sample) {
  switch (id) {
    case -1:
      if (sample != 0) word = (word & 0x00FFFFFFu) | (uint32_t(sample) << 24);
      break;
    case 0: word = (word & 0xFF00FFFFu) | (uint32_t(sample) << 16); break;
    case 1: word = (word & 0xFFFF00FFu) | (uint32_t(sample) << 8); break;
    case 2: word = (word & 0xFFFFFF00u) | sample; break;
    default: break;  // masks and unknown IDs feed nothing
  }
}

struct PlainLayer {
  bool reached = false;
  Words words;
};

// The whole document, cut to `fileSize` bytes. Built with no padding after
// the channel data, so that data ends 4 bytes (the global mask length)
// before the end of the full document.
std::vector<PlainLayer> readPlain(const TestDocument& doc, size_t fullSize, size_t fileSize) {
  size_t channelBytes = 0;
  for (const TestLayer& layer : doc.layers)
    for (const TestChannel& c : layer.channels) channelBytes += c.bytes.size();
  size_t at = fullSize - 4 - channelBytes;

  std::vector<PlainLayer> layers;
  for (const TestLayer& layer : doc.layers) {
    PlainLayer plain;
    const int width = layer.right - layer.left;
    const int height = layer.bottom - layer.top;
    plain.reached = at < fileSize;
    bool alpha = false;
    for (const TestChannel& c : layer.channels) alpha = alpha || c.id == -1;
    plain.words.assign(size_t(width) * size_t(height), alpha ? 0x00000000u : 0xFF000000u);
    for (const TestChannel& c : layer.channels) {
      if (at < fileSize) {
        const StoredChannel stored{c.id, &c.bytes, std::min(c.bytes.size(), fileSize - at)};
        bool fed = false;
        const Bytes samples = PlainChannel(stored, width, height).samples(&fed);
        const size_t n = std::min(samples.size(), plain.words.size());
        for (size_t i = 0; fed && i < n; ++i) storePlain(plain.words[i], c.id, samples[i]);
      }
      at += c.bytes.size();
    }
    if (!plain.reached) plain.words.clear();
    layers.push_back(plain);
  }
  return layers;
}

// ---- Random documents -----------------------------------------------------

class DocumentMaker {
 public:
  explicit DocumentMaker(uint32_t seed) : random_(seed) {}

  int below(int n) { return int(random_() % uint32_t(n)); }

  // Noise with runs, so encoders produce both kinds of packet.
  Bytes samples(size_t n) {
    Bytes out;
    while (out.size() < n) {
      const uint8_t value = uint8_t(random_());
      const size_t run = below(3) == 0 ? size_t(1 + below(300)) : 1;
      out.insert(out.end(), std::min(run, n - out.size()), value);
    }
    return out;
  }

  // Packets of every kind with random row counts: packets overrun their
  // rows, and the samples may fall short of or run past the layer.
  TestChannel randomPackets(int16_t id, int width, int height) {
    Bytes stream;
    const size_t target = size_t(width) * size_t(height) * size_t(1 + below(3)) / 2 + 1;
    size_t produced = 0;
    while (produced < target) {
      switch (below(5)) {
        case 0: {
          const int n = 2 + below(127);
          stream.push_back(uint8_t(257 - n));
          stream.push_back(uint8_t(random_()));
          produced += size_t(n);
          break;
        }
        case 1: stream.push_back(0x80); break;
        default: {
          const int n = 1 + below(128);
          stream.push_back(uint8_t(n - 1));
          for (int k = 0; k < n; ++k) stream.push_back(uint8_t(random_()));
          produced += size_t(n);
          break;
        }
      }
    }
    TestChannel c;
    c.id = id;
    putU16(c.bytes, 1);
    // Counts around an even share of the stream, some of them 0.
    const size_t share = stream.size() / size_t(height) + 1;
    for (int y = 0; y < height; ++y)
      putU16(c.bytes, below(8) == 0 ? 0 : uint32_t(std::min<size_t>(share + size_t(below(40)), 0xFFFF)));
    append(c.bytes, stream);
    return c;
  }

  TestChannel channel(int16_t id, int width, int height) {
    const size_t n = size_t(width) * size_t(height);
    TestChannel c;
    switch (below(9)) {
      case 0: c = rawChannel(id, samples(n)); break;
      case 1: c = packBitsChannelFromSamples(id, samples(n), width); break;
      case 2: c = randomPackets(id, width, height); break;
      case 3: c = zipChannel(id, samples(n), width, false); break;
      case 4: c = zipChannel(id, samples(n), width, true); break;
      case 5:  // raw, cut short inside its own bytes
        c = rawChannel(id, samples(n > 0 ? size_t(below(int(n))) : 0));
        break;
      case 6: {  // PackBits whose rows claim more bytes than are there
        c = packBitsChannelFromSamples(id, samples(n), width);
        c.bytes.resize(2 + 2 * size_t(height) + size_t(below(int(c.bytes.size() - 2 - 2 * size_t(height)) + 1)));
        break;
      }
      case 7: {  // a ZIP stream cut off
        c = zipChannel(id, samples(n), width, below(2) == 0);
        c.bytes.resize(2 + size_t(below(int(c.bytes.size()) - 1)));
        break;
      }
      default: c = packBitsChannelFromSamples(id, samples(n), width); break;
    }
    return c;
  }

  TestLayer layer(int width, int height, int index) {
    TestLayer layer = layerAt(0, 0, height, width, "layer" + std::to_string(index));
    std::vector<int16_t> ids = {-1, 0, 1, 2};
    // Channels fed twice show whether zeros and alpha 0 are stored right.
    switch (below(8)) {
      case 0: ids = {0, 1, 2}; break;                 // no alpha
      case 1: ids = {-1, 0, 1, 2, -2}; break;         // with a user mask
      case 2: ids = {0, -1, 2, 1, 0}; break;          // red twice, odd order
      case 3: ids = {2, -1}; break;
      case 4: ids = {-1, 0, 1, 2, -1}; break;         // alpha twice
      case 5: ids = {0, 1, 2, 0, 1, 2}; break;
      default: break;
    }
    for (int16_t id : ids) layer.channels.push_back(channel(id, width, height));
    return layer;
  }

 private:
  std::mt19937 random_;
};

// ---- The comparison -------------------------------------------------------

void expectSameAsPlain(const TestDocument& doc, size_t cutAt) {
  const Bytes full = doc.build();
  const size_t fileSize = std::min(cutAt, full.size());
  const std::vector<PlainLayer> plain = readPlain(doc, full.size(), fileSize);
  PsdDocument loaded;
  ASSERT_TRUE(loaded.loadFromMemory(full.data(), fileSize));
  ASSERT_EQ(loaded.layerCount(), int(plain.size()));
  for (int i = 0; i < loaded.layerCount(); ++i) {
    SCOPED_TRACE(testing::Message() << "layer " << i << " of " << plain.size() << ", file cut at "
                                    << fileSize << " of " << full.size());
    int w = 0, h = 0, x = 0, y = 0;
    const PackedPixel* pixels = loaded.layerPixels(i, w, h, x, y);
    if (!plain[size_t(i)].reached) {
      EXPECT_EQ(pixels, nullptr);
      continue;
    }
    ASSERT_NE(pixels, nullptr);
    const Words& expected = plain[size_t(i)].words;
    const Words got = layerWords(loaded, i);
    ASSERT_EQ(got.size(), expected.size());
    const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin());
    if (mismatch.first != got.end()) {
      const size_t at = size_t(mismatch.first - got.begin());
      ADD_FAILURE() << "pixel " << at << " (x " << at % size_t(w) << ", y " << at / size_t(w)
                    << ") of " << w << "x" << h << ": 0x" << std::hex << *mismatch.first
                    << ", plain reading 0x" << *mismatch.second;
    }
  }
}

TestDocument documentOf(std::vector<TestLayer> layers) {
  TestDocument doc;
  doc.layerInfoPadding = 0;  // the plain reading finds the channels from the end
  doc.layers = std::move(layers);
  return doc;
}

struct Size {
  int width, height;
};

TEST(FastPath, SmallAndOddSizedLayers) {
  DocumentMaker maker(20240611);
  const Size sizes[] = {{1, 1}, {3, 5}, {7, 2}, {13, 11}, {1, 40}, {257, 3}, {61, 67}};
  for (int round = 0; round < 150; ++round) {
    std::vector<TestLayer> layers;
    const int count = 1 + maker.below(4);
    for (int i = 0; i < count; ++i) {
      const Size s = sizes[maker.below(int(std::size(sizes)))];
      layers.push_back(maker.layer(s.width, s.height, i));
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    expectSameAsPlain(documentOf(std::move(layers)), SIZE_MAX);
  }
}

TEST(FastPath, LayersOfMoreThan64KiBOfSamples) {
  DocumentMaker maker(77);
  const Size sizes[] = {{301, 250}, {523, 131}, {256, 257}, {1031, 1019}};
  for (int round = 0; round < 8; ++round) {
    const Size s = sizes[size_t(round) % std::size(sizes)];
    std::vector<TestLayer> layers = {maker.layer(s.width, s.height, 0),
                                     maker.layer(17, 9, 1)};
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << s.width << "x" << s.height);
    expectSameAsPlain(documentOf(std::move(layers)), SIZE_MAX);
  }
}

TEST(FastPath, FilesCutInsideTheChannelData) {
  DocumentMaker maker(4242);
  const Size sizes[] = {{5, 3}, {33, 17}, {300, 230}};
  for (int round = 0; round < 100; ++round) {
    std::vector<TestLayer> layers;
    const int count = 1 + maker.below(3);
    for (int i = 0; i < count; ++i) {
      const Size s = sizes[maker.below(int(std::size(sizes)))];
      layers.push_back(maker.layer(s.width, s.height, i));
    }
    const TestDocument doc = documentOf(std::move(layers));
    size_t channelBytes = 0;
    for (const TestLayer& layer : doc.layers)
      for (const TestChannel& c : layer.channels) channelBytes += c.bytes.size();
    const size_t full = doc.build().size();
    const size_t cut = full - 4 - channelBytes + size_t(maker.below(int(channelBytes) + 1));
    SCOPED_TRACE(testing::Message() << "round " << round);
    expectSameAsPlain(doc, cut);
  }
}

TEST(Zip, AWrongChecksumKeepsEveryByte) {
  // The checksum comes after the last byte: a stream that fails it gives
  // all its bytes, as one that passes, at 8, 16 and 32 bits.
  const Bytes eight = ramp(12, 3, 29);
  const std::vector<uint16_t> sixteen = {1, 500, 0xFFFF, 0x8000, 7, 9, 11, 0x1234, 0, 5, 6, 0xABCD};
  const std::vector<float> floats = {0.5f, 0.25f, 1.0f, 0.0f, 0.75f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f};
  for (int depth : {8, 16, 32}) {
    for (bool predicted : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (predicted ? " predicted" : ""));
      const TestChannel good = depth == 8    ? zipChannel(0, eight, 4, predicted)
                               : depth == 16 ? zipChannel16(0, sixteen, 4, predicted)
                                             : zipChannel32(0, floats, 4, predicted);
      TestChannel bad = good;
      bad.bytes.back() ^= 0x5A;  // the Adler-32 trailer's last byte
      TestDocument doc;
      doc.depth = uint16_t(depth);
      doc.colorMode = 1;
      doc.channels = 1;
      doc.layersInLr16 = depth > 8;
      doc.layerBlockKey = depth == 32 ? "Lr32" : "Lr16";
      doc.layers = {layerWith(4, 3, {good}, "good"), layerWith(4, 3, {bad}, "bad")};
      PsdDocument loaded;
      ASSERT_TRUE(loadBytes(loaded, doc.build())) << loaded.loadErrorText();
      const Words intact = layerWords(loaded, 0);
      ASSERT_EQ(intact.size(), 12u);
      EXPECT_NE(intact[1], intact[2]);
      EXPECT_EQ(layerWords(loaded, 1), intact);
    }
  }
}

}  // namespace
