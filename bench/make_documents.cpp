// Writes the benchmark documents into a directory:
//   photo.psd  8 layers of 4096x4096, noisy content, PackBits
//   flat.psd   8 layers of 4096x4096, flat-colour regions, PackBits
//   raw.psd    4 raw layers of 4096x4096
//   many.psd   2000 layers of 64x64, PackBits
//   huge.psd   one 16000x16000 layer of one colour, PackBits
//   deep.psd   48 layers of 4096x4096 of one colour, PackBits: 3 GiB of
//              layer buffers from a small file
//   cmyk.psd   4 CMYK layers of 4096x4096, photograph-like content (a
//              gradient with grain: many distinct colours), PackBits, the
//              system's SWOP profile embedded
//   rgb4.psd   its RGB twin: the same layers and content in RGB
//   float.psd  4 layers of 4096x4096 of 32-bit floats, ZIP with prediction,
//              in an Lr32 block beside an empty layer info, as the editor
//              stores them
//   zip8.psd   its 8-bit twin, ZIP with prediction
//   masked.psd 8 layers of 4096x4096 with masks, opacities and clipping
//   two.psd    2 layers of 16000x16000, flat-colour regions, PackBits
//   large.psb  one 30000x20000 layer, flat-colour regions, PackBits, in the
//              large document format: 2.2 GiB of pixels
// Each NAME.psd (NAME.psb in the large format) comes with NAME.layers: one "width height name" line per
// layer, so the floor program need not parse the document.
//
// Documents are streamed: one channel is encoded in memory at a time, and
// the lengths that precede the data are patched in once known.
//
// Usage: quorvex_bench_documents DIR [NAME ...]   (no NAME: all of them)
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "psd_builder.h"

namespace {

// A small fast generator, so the documents are the same on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return uint32_t(next() % n); }

 private:
  uint64_t state_;
};

// Appends one row as PackBits packets: runs of 3 or more as repeats, the
// rest as literals, as image editors write them.
void packBitsRow(const uint8_t* row, size_t n, Bytes& out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out.push_back(uint8_t(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    const size_t start = i;
    while (i < n && i - start < 128) {
      if (i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
      ++i;
    }
    out.push_back(uint8_t(i - start - 1));
    out.insert(out.end(), row + start, row + i);
  }
}

// Photo: the noisy gradient with one noise for all channels of a pixel, as
// a photograph's grain is mostly in its lightness; many distinct colours,
// with the repeats a photograph has.
enum class Content { Noise, Flat, OneColour, Photo };

// What one document holds.
struct DocumentPlan {
  std::string name;
  uint32_t canvasWidth;
  uint32_t canvasHeight;
  int layers;
  uint32_t layerWidth;
  uint32_t layerHeight;
  uint16_t code;  // 0 raw, 1 PackBits, 3 ZIP with prediction
  Content content;
  uint16_t mode = 3;   // 3 RGB, 4 CMYK
  uint16_t depth = 8;  // 8, or 32 for floats
  // Every layer with a mask channel, opacity 200 and fill 230, every
  // second one clipped to the one below: what -masks -opacity -clip shape.
  bool shaped = false;
  uint16_t version = 1;  // 2: the large document format
};

// The CMYK document embeds this profile, read at generation time.
constexpr const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

int channelsOf(const DocumentPlan& plan) { return plan.mode == 4 ? 5 : 4; }

struct LayerPlace {
  int32_t top, left, bottom, right;
  std::string name;
};

// The samples of one row of one channel. Channel index 0 is alpha, then
// red, green, blue.
class RowSource {
 public:
  RowSource(Content content, int layer, int channel, uint32_t width)
      : content_(content), layer_(layer), channel_(channel), width_(width),
        random_(content == Content::Photo && channel > 0 ? uint64_t(layer) * 16 + 1000
                                                         : uint64_t(layer) * 16 + uint64_t(channel) + 1) {
    // The flat regions: a grid of blocks, each of its own colour.
    Random colours(uint64_t(layer) * 7919 + 17);
    for (uint8_t& c : blockColour_) c = uint8_t(colours.next());
  }

  void row(uint32_t y, uint8_t* out) {
    switch (content_) {
      case Content::Noise:
      case Content::Photo: noiseRow(y, out); break;
      case Content::Flat: flatRow(y, out); break;
      case Content::OneColour:
        std::memset(out, channel_ == 0 ? 255 : 40 + 60 * channel_, width_);
        break;
    }
  }

 private:
  // A smooth gradient with a few levels of noise: mostly literals with
  // short runs here and there, as in a photograph. Alpha is opaque but for
  // a noisy border.
  void noiseRow(uint32_t y, uint8_t* out) {
    const uint32_t border = width_ / 16;
    for (uint32_t x = 0; x < width_; x += 8) {
      uint64_t bits = random_.next();
      for (uint32_t k = 0; k < 8 && x + k < width_; ++k, bits >>= 8) {
        const uint32_t px = x + k;
        const uint32_t noise = uint32_t(bits & 7);
        if (channel_ == 0) {
          const bool edge = px < border || y < border || px + border >= width_;
          out[px] = edge ? uint8_t(128 + (bits & 127)) : 255;
        } else {
          out[px] = uint8_t((px * 3 + y * uint32_t(channel_) + uint32_t(layer_) * 29) / 16 + noise);
        }
      }
    }
  }

  void flatRow(uint32_t y, uint8_t* out) {
    constexpr uint32_t kBlock = 512;
    const uint32_t blockRow = (y / kBlock) % 8;
    for (uint32_t x = 0; x < width_; ++x) {
      const uint32_t block = blockRow * 8 + (x / kBlock) % 8;
      if (channel_ == 0) {
        out[x] = block % 5 == 0 ? 0 : 255;  // a few fully transparent regions
      } else {
        out[x] = blockColour_[(block * 3 + uint32_t(channel_)) % 256];
      }
    }
  }

  Content content_;
  int layer_;
  int channel_;
  uint32_t width_;
  Random random_;
  uint8_t blockColour_[256];
};

// Sequential writes with the ability to patch earlier bytes.
class OutputFile {
 public:
  bool open(const std::string& path) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    return file_ != nullptr;
  }
  uint64_t tell() const { return written_; }
  bool put(const Bytes& bytes) { return put(bytes.data(), bytes.size()); }
  bool put(const uint8_t* p, size_t n) {
    written_ += n;
    return std::fwrite(p, 1, n, file_.get()) == n;
  }
  bool patchU32(uint64_t at, uint32_t v) {
    Bytes b;
    putU32(b, v);
    patches_.push_back({at, b});
    return true;
  }
  // A length of 4 bytes, or of 8 in the large format.
  bool patchLength(uint64_t at, uint64_t v, bool wide) {
    Bytes b;
    if (wide) {
      putU64(b, v);
    } else {
      putU32(b, uint32_t(v));
    }
    patches_.push_back({at, b});
    return true;
  }
  // Applies the patches and closes the file.
  bool finish() {
    bool ok = std::fflush(file_.get()) == 0;
    for (const Patch& p : patches_) {
      ok = ok && std::fseek(file_.get(), long(p.at), SEEK_SET) == 0 &&
           std::fwrite(p.bytes.data(), 1, p.bytes.size(), file_.get()) == p.bytes.size();
    }
    ok = std::fclose(file_.release()) == 0 && ok;
    return ok;
  }

 private:
  struct Closer {
    void operator()(std::FILE* f) const {
      if (f) std::fclose(f);
    }
  };
  struct Patch {
    uint64_t at;
    Bytes bytes;
  };
  std::unique_ptr<std::FILE, Closer> file_;
  uint64_t written_ = 0;
  std::vector<Patch> patches_;
};

std::vector<LayerPlace> placesOf(const DocumentPlan& plan) {
  std::vector<LayerPlace> places;
  Random random(99);
  for (int i = 0; i < plan.layers; ++i) {
    LayerPlace p;
    const uint32_t spareX = plan.canvasWidth - plan.layerWidth;
    const uint32_t spareY = plan.canvasHeight - plan.layerHeight;
    p.left = spareX ? int32_t(random.below(spareX + 1)) : 0;
    p.top = spareY ? int32_t(random.below(spareY + 1)) : 0;
    p.right = p.left + int32_t(plan.layerWidth);
    p.bottom = p.top + int32_t(plan.layerHeight);
    char name[32];
    std::snprintf(name, sizeof name, "%s_%04d", plan.name.c_str(), i + 1);
    p.name = name;
    places.push_back(p);
  }
  return places;
}

Bytes layerRecord(const LayerPlace& place, int channels, std::vector<uint64_t>& lengthAt,
                  uint64_t recordAt, bool shaped, int index, bool wide) {
  Bytes r;
  putU32(r, uint32_t(place.top));
  putU32(r, uint32_t(place.left));
  putU32(r, uint32_t(place.bottom));
  putU32(r, uint32_t(place.right));
  putU16(r, uint32_t(channels + (shaped ? 1 : 0)));
  for (int16_t id = -1; id < channels - 1; ++id) {
    putU16(r, uint16_t(id));
    lengthAt.push_back(recordAt + r.size());
    putU32(r, 0);  // patched once the channel is written
    if (wide) putU32(r, 0);
  }
  if (shaped) {
    putU16(r, uint16_t(-2));  // the mask, last
    lengthAt.push_back(recordAt + r.size());
    putU32(r, 0);
  }
  for (char c : std::string("8BIMnorm")) r.push_back(uint8_t(c));
  r.push_back(shaped ? 200 : 255);  // opacity
  r.push_back(shaped && index % 2 ? 1 : 0);  // clipping
  r.push_back(0);    // flags: visible
  r.push_back(0);    // filler
  Bytes extra;
  if (shaped) {
    // The mask over the layer's rectangle, default colour 0, flags 0.
    putU32(extra, 20);
    for (int32_t v : {place.top, place.left, place.bottom, place.right}) putU32(extra, uint32_t(v));
    extra.insert(extra.end(), 4, 0);
  } else {
    putU32(extra, 0);  // no layer mask
  }
  putU32(extra, 0);  // no blending ranges
  extra.push_back(uint8_t(place.name.size()));
  extra.insert(extra.end(), place.name.begin(), place.name.end());
  while (extra.size() % 4) extra.push_back(0);
  if (shaped) {
    for (char c : std::string("8BIMiOpa")) extra.push_back(uint8_t(c));
    putU32(extra, 4);
    extra.insert(extra.end(), {230, 0, 0, 0});
  }
  putU32(r, uint32_t(extra.size()));
  r.insert(r.end(), extra.begin(), extra.end());
  return r;
}

// One channel as stored: the code, then for PackBits the row counts, then
// the data.
Bytes encodeChannel(const DocumentPlan& plan, int layer, int channel) {
  RowSource source(plan.content, layer, channel, plan.layerWidth);
  Bytes row(plan.layerWidth);
  Bytes out;
  putU16(out, plan.code);
  if (plan.code == 3) {
    // Rows of differences: of bytes at 8 bits; at 32 bits of the row's
    // bytes split into planes, most significant first. Floats are the
    // bytes as linear light, squared, a little past 1.0 here and there.
    const size_t w = plan.layerWidth;
    const size_t sampleBytes = plan.depth / 8;
    Bytes stored(w * sampleBytes * plan.layerHeight);
    Bytes planes(w * sampleBytes);
    for (uint32_t y = 0; y < plan.layerHeight; ++y) {
      source.row(y, row.data());
      uint8_t* to = stored.data() + size_t(y) * w * sampleBytes;
      if (sampleBytes == 1) {
        for (size_t x = w; x-- > 1;) to[x] = uint8_t(row[x] - row[x - 1]);
        to[0] = row[0];
        continue;
      }
      for (size_t x = 0; x < w; ++x) {
        const float v = channel == 0 ? row[x] / 255.0f : (row[x] / 240.0f) * (row[x] / 240.0f);
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (size_t k = 0; k < 4; ++k) planes[x + k * w] = uint8_t(bits >> (24 - 8 * k));
      }
      for (size_t i = planes.size(); i-- > 1;) to[i] = uint8_t(planes[i] - planes[i - 1]);
      to[0] = planes[0];
    }
    uLongf size = compressBound(uLong(stored.size()));
    out.resize(2 + size);
    if (compress2(out.data() + 2, &size, stored.data(), uLong(stored.size()), 1) != Z_OK) return {};
    out.resize(2 + size);
    return out;
  }
  if (plan.code == 0) {
    out.reserve(2 + uint64_t(plan.layerWidth) * plan.layerHeight);
    for (uint32_t y = 0; y < plan.layerHeight; ++y) {
      source.row(y, row.data());
      out.insert(out.end(), row.begin(), row.end());
    }
    return out;
  }
  // Row counts of 2 bytes, or of 4 in the large format.
  const size_t countBytes = plan.version == 2 ? 4 : 2;
  out.resize(2 + countBytes * size_t(plan.layerHeight));
  for (uint32_t y = 0; y < plan.layerHeight; ++y) {
    source.row(y, row.data());
    const size_t before = out.size();
    packBitsRow(row.data(), row.size(), out);
    const size_t count = out.size() - before;
    for (size_t k = 0; k < countBytes; ++k)
      out[2 + countBytes * y + k] = uint8_t(count >> (8 * (countBytes - 1 - k)));
  }
  return out;
}

// The merged image: PackBits rows of zeros for every document channel.
bool writeMergedImage(OutputFile& out, const DocumentPlan& plan) {
  Bytes zeros(size_t(plan.canvasWidth) * plan.depth / 8, 0);
  Bytes row;
  packBitsRow(zeros.data(), zeros.size(), row);
  const uint32_t rows = plan.canvasHeight * uint32_t(channelsOf(plan));
  Bytes counts;
  putU16(counts, 1);
  for (uint32_t i = 0; i < rows; ++i) {
    if (plan.version == 2) {
      putU32(counts, uint32_t(row.size()));
    } else {
      putU16(counts, uint32_t(row.size()));
    }
  }
  if (!out.put(counts)) return false;
  for (uint32_t i = 0; i < rows; ++i)
    if (!out.put(row)) return false;
  return true;
}

bool writeDocument(const DocumentPlan& plan, const std::string& dir) {
  const bool wide = plan.version == 2;
  const std::string path = dir + "/" + plan.name + (wide ? ".psb" : ".psd");
  OutputFile out;
  if (!out.open(path)) {
    std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const std::vector<LayerPlace> places = placesOf(plan);

  Bytes head = {'8', 'B', 'P', 'S'};
  putU16(head, plan.version);
  head.insert(head.end(), 6, 0);
  const int channels = channelsOf(plan);
  putU16(head, uint32_t(channels));
  putU32(head, plan.canvasHeight);
  putU32(head, plan.canvasWidth);
  putU16(head, plan.depth);
  putU16(head, plan.mode);
  // The editor's 32-bit documents keep their HDR toning settings here; they
  // are passed over.
  const Bytes modeData(plan.depth == 32 ? 112 : 0, 0x11);
  putU32(head, uint32_t(modeData.size()));
  append(head, modeData);
  Bytes resources;
  if (plan.mode == 4) {
    Bytes profile;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(kCmykProfile, "rb"), std::fclose);
    if (!in) {
      std::fprintf(stderr, "cannot read %s (install libgs-common)\n", kCmykProfile);
      return false;
    }
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) profile.insert(profile.end(), chunk, chunk + got);
    resources = {'8', 'B', 'I', 'M', 0x04, 0x0F, 0, 0};  // 1039, empty name
    putU32(resources, uint32_t(profile.size()));
    append(resources, profile);
    if (profile.size() % 2) resources.push_back(0);
  }
  putU32(head, uint32_t(resources.size()));
  append(head, resources);
  const uint64_t sectionLengthAt = head.size();
  putU32(head, 0);
  if (wide) putU32(head, 0);
  // As the editor stores 32-bit layers: an empty layer info and global
  // mask info, then the layer info in an Lr32 tagged block.
  const bool inLr32 = plan.depth == 32;
  if (inLr32) {
    putU32(head, 0);
    putU32(head, 0);
    append(head, {'8', 'B', 'I', 'M', 'L', 'r', '3', '2'});
  }
  const uint64_t infoLengthAt = head.size();
  putU32(head, 0);
  if (wide) putU32(head, 0);
  putU16(head, uint32_t(plan.layers));
  bool ok = out.put(head);

  std::vector<uint64_t> lengthAt;
  for (const LayerPlace& place : places)
    ok = ok && out.put(layerRecord(place, channels, lengthAt, out.tell(), plan.shaped,
                                   int(&place - places.data()), wide));
  size_t next = 0;
  const int written = channels + (plan.shaped ? 1 : 0);
  for (int layer = 0; layer < plan.layers && ok; ++layer) {
    for (int channel = 0; channel < written && ok; ++channel) {
      const Bytes data = encodeChannel(plan, layer, channel);
      ok = !data.empty() && out.put(data) && out.patchLength(lengthAt[next++], data.size(), wide);
    }
  }
  const uint64_t infoStart = infoLengthAt + (wide ? 8 : 4);
  while ((out.tell() - infoStart) % 4) ok = ok && out.put(Bytes{0});
  const uint64_t infoEnd = out.tell();
  if (!inLr32) ok = ok && out.put(Bytes{0, 0, 0, 0});  // global layer mask info
  ok = ok && out.patchLength(infoLengthAt, infoEnd - infoStart, wide);
  ok = ok && out.patchLength(sectionLengthAt, out.tell() - sectionLengthAt - (wide ? 8 : 4), wide);
  ok = ok && writeMergedImage(out, plan);
  ok = out.finish() && ok;
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }

  const std::string listPath = dir + "/" + plan.name + ".layers";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> list(std::fopen(listPath.c_str(), "w"),
                                                        std::fclose);
  if (!list) {
    std::fprintf(stderr, "cannot create %s\n", listPath.c_str());
    return false;
  }
  for (const LayerPlace& p : places)
    std::fprintf(list.get(), "%d %d %s\n", p.right - p.left, p.bottom - p.top, p.name.c_str());
  return std::fflush(list.get()) == 0;
}

const DocumentPlan kPlans[] = {
    {"photo", 4096, 4096, 8, 4096, 4096, 1, Content::Noise},
    {"flat", 4096, 4096, 8, 4096, 4096, 1, Content::Flat},
    {"raw", 4096, 4096, 4, 4096, 4096, 0, Content::Noise},
    {"many", 4096, 4096, 2000, 64, 64, 1, Content::Noise},
    {"huge", 16000, 16000, 1, 16000, 16000, 1, Content::OneColour},
    {"deep", 4096, 4096, 48, 4096, 4096, 1, Content::OneColour},
    {"cmyk", 4096, 4096, 4, 4096, 4096, 1, Content::Photo, 4},
    {"rgb4", 4096, 4096, 4, 4096, 4096, 1, Content::Photo},
    {"float", 4096, 4096, 4, 4096, 4096, 3, Content::Photo, 3, 32},
    {"zip8", 4096, 4096, 4, 4096, 4096, 3, Content::Photo},
    {"masked", 4096, 4096, 8, 4096, 4096, 1, Content::Noise, 3, 8, true},
    {"two", 16000, 16000, 2, 16000, 16000, 1, Content::Flat},
    {"large", 30000, 20000, 1, 30000, 20000, 1, Content::Flat, 3, 8, false, 2},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [photo|flat|raw|many|huge|deep|cmyk|rgb4|float|zip8|masked|two|large ...]\n",
                 argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const DocumentPlan& plan : kPlans) {
    bool wanted = argc == 2;
    for (int i = 2; i < argc; ++i) wanted = wanted || plan.name == argv[i];
    if (wanted && !writeDocument(plan, dir)) return 1;
  }
  return 0;
}
