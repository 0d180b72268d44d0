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
                        int32_t rows, int countBytes, SampleSink& sink) {
  limit = clampLimit(in, limit);
  const uint8_t* bytes = in.data();
  ScratchRun run(sink);
  uint64_t pos = dataAt;
  for (int32_t y = 0; y < rows; ++y) {
    const uint64_t countAt = countsAt + uint64_t(countBytes) * uint64_t(y);
    // Every later count is cut off too, so every later row is empty.
    if (countAt >= limit) break;
    uint64_t count = 0;
    if (limit - countAt >= uint64_t(countBytes))
      for (int b = 0; b < countBytes; ++b) count = (count << 8) | bytes[countAt + uint64_t(b)];
    uint64_t consumed = 0;
    while (consumed < count) {
      if (pos >= limit) {
        // Past the end every header reads 0: a literal of one 0 byte, two
        // bytes a sample. Done at once rather than packet by packet.
        const uint64_t samples = (count - consumed + 1) / 2;
        run.zeros(samples);
        pos += 2 * samples;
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
        consumed += literal;
      }
      // 0x80 is a no-op: one byte consumed, nothing stored.
    }
    if ((y & 63) == 0) in.releaseBefore(pos);
  }
  return pos;
}

namespace {

// Undoes the row prediction in place over whole samples, keeping its place
// in the row from one block to the next.
class Unpredictor {
 public:
  Unpredictor(SampleBits bits, int32_t width)
      : sixteen_(bits == SampleBits::kSixteen), rowSamples_(uint64_t(width)) {}

  int sampleBytes() const { return sixteen_ ? 2 : 1; }
  bool midRow() const { return column_ != 0; }

  // n is a whole number of samples.
  void apply(uint8_t* bytes, uint64_t n) {
    if (sixteen_) {
      for (uint64_t i = 0; i + 1 < n; i += 2) {
        const uint32_t difference = (uint32_t(bytes[i]) << 8) | bytes[i + 1];
        previous_ = column_ == 0 ? difference : (previous_ + difference) & 0xFFFFu;
        bytes[i] = uint8_t(previous_ >> 8);
        bytes[i + 1] = uint8_t(previous_);
        advance();
      }
      return;
    }
    for (uint64_t i = 0; i < n; ++i) {
      previous_ = column_ == 0 ? bytes[i] : (previous_ + bytes[i]) & 0xFFu;
      bytes[i] = uint8_t(previous_);
      advance();
    }
  }

  // Missing differences are 0: the rest of the row repeats its last value.
  // Returns the bytes that finish the row, at most `room`.
  uint64_t finishRow(SampleSink& sink, uint64_t room) const {
    uint64_t rest = (rowSamples_ - column_) * uint64_t(sampleBytes());
    if (rest > room) rest = room;
    uint8_t pattern[4096];
    for (size_t i = 0; i < sizeof pattern; ++i)
      pattern[i] = sixteen_ ? uint8_t(i % 2 == 0 ? previous_ >> 8 : previous_) : uint8_t(previous_);
    for (uint64_t done = 0; done < rest;) {
      const uint64_t n = rest - done < sizeof pattern ? rest - done : sizeof pattern;
      sink.put(pattern, n);
      done += n;
    }
    return rest;
  }

 private:
  void advance() {
    if (++column_ == rowSamples_) column_ = 0;
  }

  bool sixteen_;
  uint64_t rowSamples_;
  uint64_t column_ = 0;
  uint32_t previous_ = 0;
};

}  // namespace

void decodeZip(SpanReader& in, uint64_t from, uint64_t limit, int32_t width, int32_t height,
               SampleBits bits, bool predicted, SampleSink& sink) {
  if (width <= 0 || height <= 0) return;
  limit = clampLimit(in, limit);
  const uint64_t total = storedRowBytes(bits, width) * uint64_t(height);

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

  Unpredictor unpredict(bits, width);
  const uint64_t sampleBytes = predicted ? uint64_t(unpredict.sampleBytes()) : 1;
  // Even, so a block holds whole 16-bit samples.
  std::vector<uint8_t> block((scratchSize(total) + 1) & ~size_t{1});
  uint64_t inputPos = from < limit ? from : limit;
  uint64_t inflated = 0;   // bytes out of zlib
  uint64_t produced = 0;   // bytes handed to the sink
  size_t carry = 0;        // a split sample's first byte, kept at block[0]
  bool streamOver = false;
  while (inflated < total && !streamOver) {
    uint64_t want = block.size() - carry;
    if (want > total - inflated) want = total - inflated;
    stream.next_out = block.data() + carry;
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
    inflated += got;
    const uint64_t held = carry + got;
    const uint64_t whole = held - held % sampleBytes;
    if (predicted) unpredict.apply(block.data(), whole);
    sink.put(block.data(), whole);
    produced += whole;
    carry = size_t(held - whole);
    if (carry) block[0] = block[whole];
    in.releaseBefore(inputPos - stream.avail_in);
  }
  if (produced >= total) return;
  if (carry) {
    // A 16-bit difference cut in half: its missing low byte is 0.
    block[1] = 0;
    unpredict.apply(block.data(), 2);
    sink.put(block.data(), 2);
    produced += 2;
  }
  if (predicted && unpredict.midRow()) produced += unpredict.finishRow(sink, total - produced);
  sink.putZeros(total - produced);
}
