#include "psd_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

void putU8(Bytes& out, uint32_t v) { out.push_back(uint8_t(v)); }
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

Bytes ramp(size_t n, uint8_t start, uint8_t step) {
  Bytes samples(n);
  for (size_t i = 0; i < n; ++i) samples[i] = uint8_t(start + step * i);
  return samples;
}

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

TestChannel zipChannel(int16_t id, const Bytes& samples, int width, bool predicted) {
  Bytes input = samples;
  if (predicted) {
    for (size_t i = input.size(); i-- > 0;)
      if (i % size_t(width) != 0) input[i] = uint8_t(samples[i] - samples[i - 1]);
  }
  return zipOf(id, input, predicted);
}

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
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(out, bits);
  }
  return out;
}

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
  putU8(extra, uint32_t(layer.name.size()));
  extra.insert(extra.end(), layer.name.begin(), layer.name.end());
  // The length byte and the name are padded to a multiple of 4.
  extra.insert(extra.end(), (4 - (1 + layer.name.size()) % 4) % 4, 0);
  append(extra, layer.taggedBlocks);
  putSection(r, extra);
  return r;
}

}  // namespace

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
    putU16(info, uint16_t(negativeLayerCount ? -count : count));
    for (const TestLayer& layer : layers) append(info, layerRecord(layer, large));
    for (const TestLayer& layer : layers)
      for (const TestChannel& c : layer.channels) append(info, c.bytes);
    if (layerInfoPadding >= 0) {
      info.insert(info.end(), size_t(layerInfoPadding), 0);
    } else {
      while (info.size() % 4) info.push_back(0);
    }
    Bytes section;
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
    if (!layersInLr16) append(section, sectionBlocks);
    putLength(out, section.size(), large);
    append(out, section);
  }
  append(out, imageData);
  return out;
}
