// Builds small PSD documents in memory for the tests, byte by byte, so each
// test shows the layout it exercises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

void putU8(Bytes& out, uint32_t v);
void putU16(Bytes& out, uint32_t v);
void putU32(Bytes& out, uint32_t v);
void putU64(Bytes& out, uint64_t v);
void append(Bytes& out, const Bytes& more);

struct TestChannel {
  int16_t id = 0;
  Bytes bytes;               // compression code and data, as stored
  int64_t lengthInRecord = -1;  // -1: the true length of `bytes`
};

TestChannel rawChannel(int16_t id, const Bytes& samples);
// Rows are the encoded packets of each row; the counts are their sizes, of
// countBytes each (4 in the large format).
TestChannel packBitsChannel(int16_t id, const std::vector<Bytes>& encodedRows,
                            int countBytes = 2);
// PackBits-encodes each row of width samples the ordinary way.
TestChannel packBitsChannelFromSamples(int16_t id, const Bytes& samples, int width);
TestChannel zipChannel(int16_t id, const Bytes& samples, int width, bool predicted);
// The same for 16-bit samples: prediction works on whole samples.
TestChannel zipChannel16(int16_t id, const std::vector<uint16_t>& samples, int width,
                         bool predicted);
// 32-bit float samples; with prediction each row is split into byte planes
// (most significant first) and every byte is stored as its difference from
// the byte before it across the row.
TestChannel zipChannel32(int16_t id, const std::vector<float>& samples, int width, bool predicted);
// 32-bit float samples as stored: big-endian IEEE-754.
Bytes bigEndianFloats(const std::vector<float>& samples);
TestChannel codeOnlyChannel(int16_t id, uint16_t code);

Bytes packBitsEncodeRow(const Bytes& row);

struct TestLayer {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::string name;
  uint8_t flags = 0;
  uint8_t opacity = 255;
  uint8_t clipping = 0;  // not 0: clipped to the layer below
  std::vector<TestChannel> channels;
  Bytes maskData;        // layer mask block contents
  Bytes blendingRanges;  // blending ranges contents
  Bytes taggedBlocks;    // extra data after the padded name
  int declaredChannelCount = -1;  // -1: channels.size()
};

TestLayer layerAt(int32_t top, int32_t left, int32_t bottom, int32_t right, const std::string& name);
// A layer at 0,0 of the given size.
TestLayer layerWith(int32_t width, int32_t height, std::vector<TestChannel> channels,
                    const std::string& name = "l");
// A 2x1 raw layer of one colour.
TestLayer plainLayer(uint8_t r, uint8_t g, uint8_t b, const std::string& name = "l");

struct TestDocument {
  uint16_t version = 1;          // 2: the large format's wider lengths
  uint16_t channels = 3;
  uint32_t width = 4;
  uint32_t height = 4;
  uint16_t depth = 8;
  uint16_t colorMode = 3;
  Bytes colorModeData;
  Bytes imageResources;
  bool noLayerInfo = false;    // layer and mask section of length 0
  bool negativeLayerCount = false;
  int layerInfoPadding = -1;   // -1: pad to a multiple of 4
  int64_t layerInfoLengthOverride = -1;
  // The layer info left empty and the layers put in an Lr16 tagged block
  // after the global mask info, as the editor does for 16-bit documents.
  bool layersInLr16 = false;
  const char* layerBlockKey = "Lr16";  // "Lr32" for 32-bit layers
  bool zeroLengthLayerInfo = false;  // a layer info of length 0: no count at all
  Bytes globalMask;              // global layer mask info contents
  // Tagged blocks at the end of the section; with layersInLr16 they come
  // before the Lr16 block, so that finding it means passing them.
  Bytes sectionBlocks;
  std::vector<TestLayer> layers;
  Bytes imageData;             // the merged image section, as stored

  Bytes build() const;
};

// Layer mask data: rectangle, default colour and flags, padded to 20
// bytes; with `real`, the real user mask's flags, default colour and
// rectangle follow (36 bytes); with parameters (flags bit 4), a density
// and a feather after everything else.
struct TestMask {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  uint8_t defaultColour = 0;
  uint8_t flags = 0;
  bool real = false;
  int32_t realTop = 0, realLeft = 0, realBottom = 0, realRight = 0;
  uint8_t realDefaultColour = 0;
  uint8_t realFlags = 0;
  int density = -1;     // -1: none given
  double feather = -1;  // below 0: none given
};
Bytes maskData(const TestMask& mask);

// A channel's samples repeated as one value.
Bytes filled(size_t n, uint8_t value);
// Samples start, start + step, ... (modulo 256).
Bytes ramp(size_t n, uint8_t start, uint8_t step);
// 16-bit samples as stored: big-endian pairs.
Bytes bigEndian16(const std::vector<uint16_t>& samples);
// One tagged block: signature, key, a length of lengthBytes, the data, and
// zeros up to a multiple of `padding`.
Bytes taggedBlock(const char* signature, const char* key, const Bytes& data, int lengthBytes = 4,
                  int padding = 1);

// One image resource: signature, id, an empty name padded to 2 bytes, the
// size and the data padded to an even count.
Bytes imageResource(uint16_t id, const Bytes& data);

// Chromaticities (x, y) of red, green and blue; the white is D65.
using Primaries = double[3][2];
// The colourants a profile maker stores for these primaries: the matrix from
// linear RGB to XYZ for the D65 white, adapted to the ICC's D50 white by
// Bradford, each value rounded to the s15.16 it is stored as (unless not
// `asStored`). Column c is colourant c.
void colourantsOf(const Primaries& primaries, double (&xyz)[3][3], bool asStored = true);
// An ICC version 2 RGB display profile: those colourants, identity curves
// (linear light) unless `gamma` is given, the D50 white.
Bytes rgbProfile(const Primaries& primaries, const std::string& description, double gamma = 1.0);

// The records of a group (lsct): the one that opens it, before its layers,
// and the group's own, with its name and hidden mark, after them. Neither
// has a size.
TestLayer groupOpening();
TestLayer groupRecord(const std::string& name, bool hidden = false);
