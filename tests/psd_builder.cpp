/*
 * Encodes PSD and PSB test documents and ICC profiles byte by byte, with every multi-byte value
 * written big-endian through the putU* writers. The channel helpers each return a compression code
 * followed by that channel's data: 0 for raw, 1 for PackBits, 2 for ZIP and 3 for ZIP with
 * prediction. layerRecord writes one layer's record, and TestDocument::build assembles the header,
 * colour mode data, resources, the layer and mask section and the merged image in file order. In
 * the layer info, every layer record is written before any channel data, and the channel data then
 * follows in the same layer and channel order. colourantsOf derives Bradford-adapted colourants,
 * and rgbProfile lays them out as an ICC version 2 profile.
 */
#include "psd_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

void putU8(Bytes& out, uint32_t v) { out.push_back(uint8_t(v)); }
// Keeps only the low 16 bits of v, high byte first; putU32 and putU64 split their value and call
// down to this, so putU32(0x01020304) writes 01 02 03 04.
void putU16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void putU32(Bytes& out, uint32_t v) {
  putU16(out, v >> 16);
  putU16(out, v);
}
void putU64(Bytes& out, uint64_t v) {
  putU32(out, uint32_t(v >> 32));
  putU32(out, uint32_t(v));
}
void append(Bytes& out, const Bytes& more) {
  const size_t at = out.size();
  out.resize(at + more.size());
  std::copy(more.begin(), more.end(), out.begin() + long(at));
}

Bytes filled(size_t n, uint8_t value) { return Bytes(n, value); }

// The sum wraps modulo 256 through the uint8_t cast: start 250 with step 3 gives 250, 253, 0, 3.
Bytes ramp(size_t n, uint8_t start, uint8_t step) {
  Bytes samples(n);
  for (size_t i = 0; i < n; ++i) samples[i] = uint8_t(start + step * i);
  return samples;
}

// Code 0 is followed by the samples exactly as given, with no row structure or padding.
TestChannel rawChannel(int16_t id, const Bytes& samples) {
  TestChannel c;
  c.id = id;
  putU16(c.bytes, 0);
  append(c.bytes, samples);
  return c;
}

Bytes bigEndian16(const std::vector<uint16_t>& samples) {
  Bytes out;
  for (uint16_t v : samples) putU16(out, v);
  return out;
}

// Reads exactly four characters from signature and key; a lengthBytes of 8 writes a 64-bit length,
// and any other value writes a 32-bit length. The length field holds the unpadded data size. With
// 5 data bytes and a padding of 4, three zeros follow, since (4 - 5 % 4) % 4 = 3; with 8 data
// bytes, none follow.
Bytes taggedBlock(const char* signature, const char* key, const Bytes& data, int lengthBytes,
                  int padding) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(signature[i]));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(key[i]));
  if (lengthBytes == 8) {
    putU64(out, data.size());
  } else {
    putU32(out, uint32_t(data.size()));
  }
  append(out, data);
  out.insert(out.end(), (size_t(padding) - data.size() % size_t(padding)) % size_t(padding), 0);
  return out;
}

// Writes code 1, then the byte counts of all the rows, then all the encoded rows, so that every
// count precedes any row data. A countBytes of 4 writes 32-bit counts, and any other value writes
// 16-bit counts.
TestChannel packBitsChannel(int16_t id, const std::vector<Bytes>& encodedRows, int countBytes) {
  TestChannel c;
  c.id = id;
  putU16(c.bytes, 1);
  for (const Bytes& row : encodedRows) {
    if (countBytes == 4) {
      putU32(c.bytes, uint32_t(row.size()));
    } else {
      putU16(c.bytes, uint32_t(row.size()));
    }
  }
  for (const Bytes& row : encodedRows) append(c.bytes, row);
  return c;
}

// A repeat of 2 to 128 equal bytes becomes the header 257 - run followed by the byte; a literal of
// up to 128 bytes stops before any byte that equals its successor and is written with the header
// len - 1. For example, {5,5,5,7,8} encodes as FE 05 01 07 08.
Bytes packBitsEncodeRow(const Bytes& row) {
  Bytes out;
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    size_t start = i;
    size_t len = 0;
    while (i < row.size() && len < 128 &&
           !(i + 1 < row.size() && row[i + 1] == row[i])) {
      ++i;
      ++len;
    }
    if (len == 0) {  // a run of two starts here; emit it as a literal pair
      len = 1;
      ++i;
    }
    out.push_back(uint8_t(len - 1));
    out.insert(out.end(), row.begin() + long(start), row.begin() + long(start + len));
  }
  return out;
}

// Expects samples.size() to be a multiple of width, because each slice takes a full width starting
// at every multiple of width.
TestChannel packBitsChannelFromSamples(int16_t id, const Bytes& samples, int width) {
  std::vector<Bytes> rows;
  for (size_t at = 0; at < samples.size(); at += size_t(width))
    rows.push_back(packBitsEncodeRow(Bytes(samples.begin() + long(at),
                                           samples.begin() + long(at + size_t(width)))));
  return packBitsChannel(id, rows);
}

namespace {

// A ZIP channel of the bytes as stored (differences already taken).
TestChannel zipOf(int16_t id, const Bytes& stored, bool predicted) {
  // compressBound sizes the buffer for the worst case; compress2 at level 9 writes a zlib stream,
  // and the buffer is then trimmed to the length it reports. A failure throws rather than
  // returning a partial channel.
  uLongf size = compressBound(uLong(stored.size()));
  Bytes packed(size);
  if (compress2(packed.data(), &size, stored.data(), uLong(stored.size()), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  packed.resize(size);
  TestChannel c;
  c.id = id;
  putU16(c.bytes, predicted ? 3 : 2);
  append(c.bytes, packed);
  return c;
}

}  // namespace

// Each difference is taken from the untouched copy samples, and the first sample of each row is
// kept as it is. With width 3, the samples {10,12,15,20,21,19} are stored as {10,2,3,20,1,254},
// where the last value wraps modulo 256.
TestChannel zipChannel(int16_t id, const Bytes& samples, int width, bool predicted) {
  Bytes input = samples;
  if (predicted) {
    for (size_t i = input.size(); i-- > 0;)
      if (i % size_t(width) != 0) input[i] = uint8_t(samples[i] - samples[i - 1]);
  }
  return zipOf(id, input, predicted);
}

// Differences are taken between whole 16-bit samples and wrap modulo 65536; they are converted to
// big-endian bytes only after that.
TestChannel zipChannel16(int16_t id, const std::vector<uint16_t>& samples, int width,
                         bool predicted) {
  std::vector<uint16_t> input = samples;
  if (predicted) {
    for (size_t i = input.size(); i-- > 0;)
      if (i % size_t(width) != 0) input[i] = uint16_t(samples[i] - samples[i - 1]);
  }
  return zipOf(id, bigEndian16(input), predicted);
}

Bytes bigEndianFloats(const std::vector<float>& samples) {
  Bytes out;
  for (float v : samples) {
    // memcpy copies the float's IEEE bit pattern into an integer without converting the value, so
    // putU32 writes it most significant byte first.
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(out, bits);
  }
  return out;
}

// Within each row, byte k of sample x moves to planes[x + k*w], and every byte then becomes its
// difference from the byte before it, continuing across the plane boundaries. For w = 2 with the
// floats 1.0 and 2.0, the stored bytes 3F 80 00 00 40 00 00 00 become the planes 3F 40 80 00 00 00
// 00 00 and then 3F 01 40 80 00 00 00 00.
TestChannel zipChannel32(int16_t id, const std::vector<float>& samples, int width, bool predicted) {
  const Bytes stored = bigEndianFloats(samples);
  if (!predicted) return zipOf(id, stored, false);
  const size_t w = size_t(width);
  const size_t rowBytes = 4 * w;
  Bytes input(stored.size());
  for (size_t row = 0; row + rowBytes <= stored.size(); row += rowBytes) {
    Bytes planes(rowBytes);
    for (size_t x = 0; x < w; ++x)
      for (size_t k = 0; k < 4; ++k) planes[x + k * w] = stored[row + 4 * x + k];
    for (size_t i = 0; i < rowBytes; ++i)
      input[row + i] = uint8_t(planes[i] - (i > 0 ? planes[i - 1] : 0));
  }
  return zipOf(id, input, true);
}

// Bit 0x10 is set in the flags whenever a density or a feather is given. The parameter byte that
// follows uses bit 1 for density and bit 2 for feather, and the feather is written as the 8-byte
// bit pattern of its double. The result is zero-padded to at least 20 bytes and to a multiple of
// 4: the 18 plain bytes become 20, and the 36 bytes of a real mask stay 36.
Bytes maskData(const TestMask& mask) {
  Bytes out;
  for (int32_t v : {mask.top, mask.left, mask.bottom, mask.right}) putU32(out, uint32_t(v));
  const bool parameters = mask.density >= 0 || mask.feather >= 0;
  putU8(out, mask.defaultColour);
  putU8(out, uint32_t(mask.flags | (parameters ? 0x10 : 0)));
  if (mask.real) {
    putU8(out, mask.realFlags);
    putU8(out, mask.realDefaultColour);
    for (int32_t v : {mask.realTop, mask.realLeft, mask.realBottom, mask.realRight})
      putU32(out, uint32_t(v));
  }
  if (parameters) {
    putU8(out, uint32_t((mask.density >= 0 ? 1 : 0) | (mask.feather >= 0 ? 2 : 0)));
    if (mask.density >= 0) putU8(out, uint32_t(mask.density));
    if (mask.feather >= 0) {
      uint64_t bits = 0;
      std::memcpy(&bits, &mask.feather, sizeof bits);
      putU64(out, bits);
    }
  }
  while (out.size() < 20 || out.size() % 4 != 0) out.push_back(0);
  return out;
}

// Writes only the 2-byte compression code, with no data after it.
TestChannel codeOnlyChannel(int16_t id, uint16_t code) {
  TestChannel c;
  c.id = id;
  putU16(c.bytes, code);
  return c;
}

TestLayer layerAt(int32_t top, int32_t left, int32_t bottom, int32_t right,
                  const std::string& name) {
  TestLayer layer;
  layer.top = top;
  layer.left = left;
  layer.bottom = bottom;
  layer.right = right;
  layer.name = name;
  return layer;
}

// The rectangle runs from top 0 and left 0 to bottom = height and right = width.
TestLayer layerWith(int32_t width, int32_t height, std::vector<TestChannel> channels,
                    const std::string& name) {
  TestLayer layer = layerAt(0, 0, height, width, name);
  layer.channels = std::move(channels);
  return layer;
}

TestLayer plainLayer(uint8_t r, uint8_t g, uint8_t b, const std::string& name) {
  return layerWith(2, 1, {rawChannel(0, {r, r}), rawChannel(1, {g, g}), rawChannel(2, {b, b})},
                   name);
}

namespace {

// The length prefix is always 4 bytes, even in the large format.
void putSection(Bytes& out, const Bytes& body) {
  putU32(out, uint32_t(body.size()));
  append(out, body);
}

// A length of 4 bytes, or 8 in the large format.
void putLength(Bytes& out, uint64_t v, bool large) {
  if (large) {
    putU64(out, v);
  } else {
    putU32(out, uint32_t(v));
  }
}

// declaredChannelCount and lengthInRecord replace the true counts only when they are 0 or more.
// Channel lengths take 8 bytes when large is set and 4 otherwise, and the blend mode is always
// normal.
Bytes layerRecord(const TestLayer& layer, bool large) {
  Bytes r;
  putU32(r, uint32_t(layer.top));
  putU32(r, uint32_t(layer.left));
  putU32(r, uint32_t(layer.bottom));
  putU32(r, uint32_t(layer.right));
  const int declared =
      layer.declaredChannelCount >= 0 ? layer.declaredChannelCount : int(layer.channels.size());
  putU16(r, uint32_t(declared));
  for (const TestChannel& c : layer.channels) {
    putU16(r, uint16_t(c.id));
    putLength(r, uint64_t(c.lengthInRecord >= 0 ? c.lengthInRecord : int64_t(c.bytes.size())),
              large);
  }
  append(r, Bytes{'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm'});
  putU8(r, layer.opacity);
  putU8(r, layer.clipping);
  putU8(r, layer.flags);
  putU8(r, 0);    // filler
  Bytes extra;
  putSection(extra, layer.maskData);
  putSection(extra, layer.blendingRanges);
  // The name is a Pascal string: a name of one character takes 2 bytes and gets 2 zeros of
  // padding.
  putU8(extra, uint32_t(layer.name.size()));
  extra.insert(extra.end(), layer.name.begin(), layer.name.end());
  // The length byte and the name are padded to a multiple of 4.
  extra.insert(extra.end(), (4 - (1 + layer.name.size()) % 4) % 4, 0);
  append(extra, layer.taggedBlocks);
  putSection(r, extra);
  return r;
}

}  // namespace

// The 26-byte header holds the signature, the version, 6 reserved zeros, the channel count,
// height, width, depth and colour mode. Version 2 switches the layer section lengths to 8 bytes.
Bytes TestDocument::build() const {
  Bytes out = {'8', 'B', 'P', 'S'};
  putU16(out, version);
  out.insert(out.end(), 6, 0);
  putU16(out, channels);
  putU32(out, height);
  putU32(out, width);
  putU16(out, depth);
  putU16(out, colorMode);
  putSection(out, colorModeData);
  putSection(out, imageResources);

  const bool large = version == 2;
  if (noLayerInfo) {
    putLength(out, 0, large);
  } else {
    Bytes info;
    const int count = int(layers.size());
    // The format uses a negative count to mark that the first alpha channel holds the merged
    // result's transparency.
    putU16(info, uint16_t(negativeLayerCount ? -count : count));
    for (const TestLayer& layer : layers) append(info, layerRecord(layer, large));
    for (const TestLayer& layer : layers)
      for (const TestChannel& c : layer.channels) append(info, c.bytes);
    // A layerInfoPadding of 0 or more appends exactly that many zeros, whatever the alignment.
    if (layerInfoPadding >= 0) {
      info.insert(info.end(), size_t(layerInfoPadding), 0);
    } else {
      while (info.size() % 4) info.push_back(0);
    }
    Bytes section;
    // The layer info is written as length 0 alone, so the layers and their channels are dropped
    // from the file.
    if (zeroLengthLayerInfo) {
      putLength(section, 0, large);
      putSection(section, globalMask);
    } else if (layersInLr16) {
      putLength(section, 0, large);
      putSection(section, globalMask);
      append(section, sectionBlocks);
      append(section, taggedBlock("8BIM", layerBlockKey, info, large ? 8 : 4, 4));
    } else {
      putLength(section, uint64_t(layerInfoLengthOverride >= 0 ? layerInfoLengthOverride
                                                               : int64_t(info.size())),
                large);
      append(section, info);
      putSection(section, globalMask);
    }
    // Every layout except the Lr16 layout appends sectionBlocks here, after the global mask; this
    // includes the zero-length layout.
    if (!layersInLr16) append(section, sectionBlocks);
    putLength(out, section.size(), large);
    append(out, section);
  }
  append(out, imageData);
  return out;
}

// With 3 bytes of data, the resource takes 12 header bytes, the 3 bytes and 1 pad byte, 16 bytes
// in all; the size field still says 3.
Bytes imageResource(uint16_t id, const Bytes& data) {
  Bytes out = {'8', 'B', 'I', 'M'};
  putU16(out, id);
  putU16(out, 0);
  putU32(out, uint32_t(data.size()));
  append(out, data);
  if (data.size() % 2) out.push_back(0);
  return out;
}

namespace {

using Matrix = double[3][3];

// Computes out = a·b; out must be a different array from a and b, because it is written while they
// are still being read.
void multiply(const Matrix& a, const Matrix& b, Matrix& out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

// The cyclic indices give the signed cofactor of each element without a separate sign term, and
// out[r][c] takes the cofactor of m[c][r], so the adjugate is divided by the determinant.
void inverse(const Matrix& m, Matrix& out) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
}

// Rounds to the nearest 1/65536: 0.9642 gives 63189/65536, which is about 0.964203.
double s15Fixed16(double v) { return std::round(v * 65536) / 65536; }

// Negative values are written as two's complement, so -0.5 becomes 0xFFFF8000.
void putS15Fixed16(Bytes& out, double v) { putU32(out, uint32_t(int32_t(std::lround(v * 65536)))); }

// The result is 20 bytes: the type 'XYZ ', 4 reserved zeros and three s15.16 values.
void putXyzTag(Bytes& out, double x, double y, double z) {
  append(out, {'X', 'Y', 'Z', ' ', 0, 0, 0, 0});
  putS15Fixed16(out, x);
  putS15Fixed16(out, y);
  putS15Fixed16(out, z);
}

constexpr double kD50[3] = {0.9642, 1.0, 0.8249};

}  // namespace

void colourantsOf(const Primaries& p, double (&xyz)[3][3], bool asStored) {
  // Primaries and white to XYZ, each primary scaled so that they add up to
  // the white.
  Matrix m, inv;
  // Column c holds primary c's XYZ scaled to Y = 1, that is, (x/y, 1, (1-x-y)/y).
  for (int c = 0; c < 3; ++c) {
    m[0][c] = p[c][0] / p[c][1];
    m[1][c] = 1;
    m[2][c] = (1 - p[c][0] - p[c][1]) / p[c][1];
  }
  const double wx = 0.3127, wy = 0.3290;
  // The D65 white, scaled to Y = 1, is about (0.950456, 1, 1.089058).
  const double white[3] = {wx / wy, 1, (1 - wx - wy) / wy};
  inverse(m, inv);
  Matrix toXyz;
  for (int c = 0; c < 3; ++c) {
    // s is row c of the inverse applied to the white, so that m·diag(s) maps RGB (1,1,1) onto the
    // white.
    const double s = inv[c][0] * white[0] + inv[c][1] * white[1] + inv[c][2] * white[2];
    for (int r = 0; r < 3; ++r) toXyz[r][c] = m[r][c] * s;
  }
  // Bradford: cone responses of both whites, scaled, and back.
  const Matrix bradford = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  Matrix back, scale = {}, step, adapt, adapted;
  inverse(bradford, back);
  for (int r = 0; r < 3; ++r) {
    // Each cone response is scaled by its D50 value over its D65 value.
    const double from = bradford[r][0] * white[0] + bradford[r][1] * white[1] + bradford[r][2] * white[2];
    const double to = bradford[r][0] * kD50[0] + bradford[r][1] * kD50[1] + bradford[r][2] * kD50[2];
    scale[r][r] = to / from;
  }
  // The adaptation is built as back · scale · bradford and applied after toXyz, so the result maps
  // linear RGB straight to D50 XYZ.
  multiply(scale, bradford, step);
  multiply(back, step, adapt);
  multiply(adapt, toXyz, adapted);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) xyz[r][c] = asStored ? s15Fixed16(adapted[r][c]) : adapted[r][c];
}

// The profile is the 128-byte header, the tag table (a 4-byte count and 12 bytes per entry) and
// then the tag data. The curve tag's size is recorded unpadded in all three curve entries.
Bytes rgbProfile(const Primaries& primaries, const std::string& description, double gamma) {
  double xyz[3][3];
  colourantsOf(primaries, xyz);
  // The tags' data, each at a multiple of 4; the three curves share one.
  struct Tag {
    const char* signature;
    Bytes data;
  };
  Bytes desc = {'d', 'e', 's', 'c', 0, 0, 0, 0};
  // The ASCII count includes the terminating NUL.
  putU32(desc, uint32_t(description.size() + 1));
  for (char c : description) desc.push_back(uint8_t(c));
  desc.push_back(0);
  desc.insert(desc.end(), 4 + 4 + 2 + 1 + 67, 0);  // no Unicode, no ScriptCode
  Bytes white, red, green, blue;
  putXyzTag(white, kD50[0], kD50[1], kD50[2]);
  putXyzTag(red, xyz[0][0], xyz[1][0], xyz[2][0]);
  putXyzTag(green, xyz[0][1], xyz[1][1], xyz[2][1]);
  putXyzTag(blue, xyz[0][2], xyz[1][2], xyz[2][2]);
  Bytes curve = {'c', 'u', 'r', 'v', 0, 0, 0, 0};
  if (gamma == 1.0) {
    putU32(curve, 0);  // the identity
  } else {
    putU32(curve, 1);
    // A gamma of 2.2 is stored as 563, since 2.2 × 256 = 563.2 rounds to 563.
    putU16(curve, uint32_t(std::lround(gamma * 256)));  // u8.8
  }
  const std::vector<Tag> tags = {{"desc", desc}, {"wtpt", white}, {"rXYZ", red}, {"gXYZ", green},
                                 {"bXYZ", blue}, {"rTRC", curve}};
  const char* curveUsers[] = {"gTRC", "bTRC"};
  const uint32_t entries = uint32_t(tags.size() + 2);
  Bytes table, data;
  // With the eight entries, the tag data starts at 128 + 4 + 96 = 228.
  uint32_t at = 128 + 4 + 12 * entries;
  uint32_t curveAt = 0;
  putU32(table, entries);
  for (const Tag& tag : tags) {
    for (int i = 0; i < 4; ++i) table.push_back(uint8_t(tag.signature[i]));
    putU32(table, at + uint32_t(data.size()));
    putU32(table, uint32_t(tag.data.size()));
    // gTRC and bTRC reuse the offset of rTRC, so the curve data appears only once.
    if (std::string(tag.signature) == "rTRC") curveAt = at + uint32_t(data.size());
    append(data, tag.data);
    while (data.size() % 4) data.push_back(0);
  }
  for (const char* user : curveUsers) {
    for (int i = 0; i < 4; ++i) table.push_back(uint8_t(user[i]));
    putU32(table, curveAt);
    putU32(table, uint32_t(curve.size()));
  }
  Bytes header;
  putU32(header, uint32_t(128 + table.size() + data.size()));
  putU32(header, 0);           // no preferred CMM
  putU32(header, 0x02100000);  // version 2.1
  append(header, {'m', 'n', 't', 'r', 'R', 'G', 'B', ' ', 'X', 'Y', 'Z', ' '});
  header.insert(header.end(), 12, 0);  // date
  append(header, {'a', 'c', 's', 'p'});
  // These zeros bring the header to offset 68, where the ICC header keeps its illuminant, written
  // here as D50.
  header.insert(header.end(), 4 + 4 + 4 + 4 + 8 + 4, 0);  // platform to intent
  putS15Fixed16(header, kD50[0]);
  putS15Fixed16(header, kD50[1]);
  putS15Fixed16(header, kD50[2]);
  header.insert(header.end(), 128 - header.size(), 0);  // creator, ID, reserved
  Bytes profile = header;
  append(profile, table);
  append(profile, data);
  return profile;
}

namespace {

// Gives a zero-size rectangle and four channels, -1 to 2, each holding only raw code 0. The lsct
// block carries the section type.
TestLayer sectionRecord(const std::string& name, uint32_t type) {
  TestLayer layer = layerAt(0, 0, 0, 0, name);
  for (int16_t id = -1; id < 3; ++id) layer.channels.push_back(rawChannel(id, {}));
  Bytes data;
  putU32(data, type);
  layer.taggedBlocks = taggedBlock("8BIM", "lsct", data);
  return layer;
}

}  // namespace

// Type 3 marks the record that comes before a group's layers.
TestLayer groupOpening() { return sectionRecord("</Layer group>", 3); }

TestLayer groupRecord(const std::string& name, bool hidden) {
  TestLayer layer = sectionRecord(name, 1);
  // Sets flags bit 0x02, the bit the layer flags use to mark a layer as hidden.
  if (hidden) layer.flags = 0x02;
  return layer;
}
