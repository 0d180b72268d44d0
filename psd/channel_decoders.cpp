#include "psd/channel_decoders.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <vector>

#include "psd/span_reader.h"

namespace {

constexpr uint64_t kRawBlock = uint64_t{1} << 20;
constexpr size_t kScratchBytes = size_t{1} << 16;
// The longest run one packet can add: 128 repeats or 128 literals (+1 spare).
constexpr size_t kLongestPacket = 129;

// Small layers get small scratch blocks: a document of thousands of tiny
// channels should not pay for clearing a full block each.
size_t scratchSize(uint64_t samplesWanted) {
  return samplesWanted < kScratchBytes ? size_t(samplesWanted) + 1 : kScratchBytes;
}

uint64_t clampLimit(const SpanReader& in, uint64_t limit) {
  return limit < in.size() ? limit : in.size();
}

// Samples are gathered into a scratch block with memset/memcpy and handed to
// the layer in one assembly pass.
class ScratchRun {
 public:
  explicit ScratchRun(SampleSink& sink)
      : sink_(sink), bytes_(scratchSize(sink.capacity()) + kLongestPacket) {}
  ~ScratchRun() { flush(); }

  uint8_t* reserve(size_t n) {
    if (used_ + n > bytes_.size()) flush();
    uint8_t* at = bytes_.data() + used_;
    used_ += n;
    return at;
  }
  void zeros(uint64_t n) {
    flush();
    sink_.putZeros(n);
  }
  void flush() {
    if (used_) sink_.put(bytes_.data(), used_);
    used_ = 0;
  }

 private:
  SampleSink& sink_;
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

}  // namespace

uint64_t decodeRaw(SpanReader& in, uint64_t from, uint64_t limit, uint64_t samples,
                   SampleSink& sink) {
  limit = clampLimit(in, limit);
  uint64_t real = from < limit ? limit - from : 0;
  if (real > samples) real = samples;
  for (uint64_t done = 0; done < real;) {
    uint64_t n = real - done < kRawBlock ? real - done : kRawBlock;
    sink.put(in.data() + from + done, n);
    done += n;
    in.releaseBefore(from + done);
  }
  sink.putZeros(samples - real);
  return from + samples;
}

uint64_t decodePackBits(SpanReader& in, uint64_t countsAt, uint64_t dataAt, uint64_t limit,
                        int32_t rows, SampleSink& sink) {
  limit = clampLimit(in, limit);
  const uint8_t* bytes = in.data();
  ScratchRun run(sink);
  uint64_t pos = dataAt;
  for (int32_t y = 0; y < rows; ++y) {
    const uint64_t countAt = countsAt + 2 * uint64_t(y);
    // Every later count is cut off too, so every later row is empty.
    if (countAt >= limit) break;
    const uint32_t count = countAt + 1 < limit ? (uint32_t(bytes[countAt]) << 8) | bytes[countAt + 1] : 0;
    uint32_t consumed = 0;
    while (consumed < count) {
      if (pos >= limit) {
        // Past the end every header reads 0: a literal of one 0 byte, two
        // bytes a sample. Done at once rather than packet by packet.
        uint32_t samples = (count - consumed + 1) / 2;
        run.zeros(samples);
        pos += 2 * uint64_t(samples);
        break;
      }
      const uint8_t header = bytes[pos++];
      ++consumed;
      if (header > 0x80) {
        const size_t repeats = 257 - size_t(header);
        const uint8_t value = pos < limit ? bytes[pos] : 0;
        ++pos;
        ++consumed;
        std::memset(run.reserve(repeats), value, repeats);
      } else if (header < 0x80) {
        const size_t literal = size_t(header) + 1;
        uint8_t* out = run.reserve(literal);
        const uint64_t avail = limit - pos;
        const size_t real = literal < avail ? literal : size_t(avail);
        std::memcpy(out, bytes + pos, real);
        std::memset(out + real, 0, literal - real);
        pos += literal;
        consumed += uint32_t(literal);
      }
      // 0x80 is a no-op: one byte consumed, nothing stored.
    }
    if ((y & 63) == 0) in.releaseBefore(pos);
  }
  return pos;
}

void decodeZip(SpanReader& in, uint64_t from, uint64_t limit, int32_t width, int32_t height,
               bool predicted, SampleSink& sink) {
  if (width <= 0 || height <= 0) return;
  limit = clampLimit(in, limit);
  const uint64_t total = uint64_t(width) * uint64_t(height);
  const uint64_t rowLength = uint64_t(width);

  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) {
    sink.putZeros(total);
    return;
  }
  struct StreamEnd {
    z_stream& s;
    ~StreamEnd() { inflateEnd(&s); }
  } streamEnd{stream};

  std::vector<uint8_t> block(scratchSize(total));
  uint64_t inputPos = from < limit ? from : limit;
  uint64_t produced = 0;
  uint64_t column = 0;
  uint8_t previous = 0;
  bool streamOver = false;
  while (produced < total && !streamOver) {
    const uint64_t want = total - produced < block.size() ? total - produced : block.size();
    stream.next_out = block.data();
    stream.avail_out = uInt(want);
    while (stream.avail_out > 0) {
      if (stream.avail_in == 0) {
        const uint64_t left = limit - inputPos;
        const uint64_t feed = left < UINT_MAX ? left : UINT_MAX;
        // zlib does not write through next_in.
        stream.next_in = const_cast<Bytef*>(in.data() + inputPos);
        stream.avail_in = uInt(feed);
        inputPos += feed;
      }
      const int result = inflate(&stream, Z_NO_FLUSH);
      if (result != Z_OK) {  // end of stream, damage, or no input left
        streamOver = true;
        break;
      }
    }
    const uint64_t got = want - stream.avail_out;
    if (predicted) {
      for (uint64_t i = 0; i < got; ++i) {
        previous = column == 0 ? block[i] : uint8_t(previous + block[i]);
        block[i] = previous;
        if (++column == rowLength) column = 0;
      }
    }
    sink.put(block.data(), got);
    produced += got;
    in.releaseBefore(inputPos - stream.avail_in);
  }
  if (produced >= total) return;
  if (predicted && column != 0) {
    // Missing differences are 0: the row goes on with its last value.
    uint64_t rest = rowLength - column;
    if (rest > total - produced) rest = total - produced;
    std::vector<uint8_t> same(size_t(rest < kScratchBytes ? rest : kScratchBytes), previous);
    for (uint64_t done = 0; done < rest;) {
      uint64_t n = rest - done < same.size() ? rest - done : same.size();
      sink.put(same.data(), n);
      done += n;
    }
    produced += rest;
  }
  sink.putZeros(total - produced);
}
