// Documents built here run through the streaming export with a shaping
// request, their layer files kept in memory: what the shaping and framing
// tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "output/layer_writer.h"
#include "pipeline/layer_looks.h"
#include "pipeline/run_report.h"
#include "psd_builder.h"

// Layer files kept in memory, by name.
class MemoryWriter : public LayerWriter {
 public:
  bool prepare(const std::string& name, int width, int height, const uint8_t* rgba,
               PreparedLayer* prepared, std::string*) override {
    prepared->name = name;
    prepared->width = width;
    prepared->height = height;
    prepared->bytes.assign(rgba, rgba + 4 * size_t(width) * size_t(height));
    return true;
  }
  bool commit(PreparedLayer& prepared, std::string*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    files[prepared.name] = prepared.bytes;
    return true;
  }
  std::map<std::string, Bytes> files;

 private:
  std::mutex mutex_;
};

struct Shaped {
  mutable std::map<std::string, Bytes> files;  // looked up with []
  std::string err;
  std::vector<LayerOutcome> outcomes;
};

Shaped shape(const Bytes& document, const ShapeRequest& request, int writers,
             bool metatofn = false, int bandRows = 0);

// Every request, the same for 0, 1 and 3 writers, and with the layers
// written in bands of one row and of a few.
Shaped shapeEveryWay(const Bytes& document, const ShapeRequest& request, bool metatofn = false);

std::vector<int> alphaOf(const Bytes& rgba);

// A layer of w x h at (left, top): alpha `alpha`, red 10, green 20, blue
// 30, and a mask channel when `mask` is given.
TestLayer pixels(int32_t left, int32_t top, int32_t w, int32_t h, const Bytes& alpha,
                 const std::string& name);

void addMask(TestLayer& layer, const TestMask& mask, const Bytes& values, int16_t id = -2);

TestMask maskAt(int32_t left, int32_t top, int32_t w, int32_t h, uint8_t defaultColour);
