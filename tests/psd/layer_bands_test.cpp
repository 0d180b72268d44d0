// A layer decoded in bands of rows: each band on its own, in any order, or
// all in order, gives exactly the rows the whole layer's decoding does; a
// band whose stored rows do not line up with their row counts says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "psd/psd_document.h"
#include "psd_builder.h"

namespace {

constexpr int kW = 11;
constexpr int kH = 17;

// The layer as one buffer: what every way of banding must give.
Bytes wholeLayer(const Bytes& document) {
  PsdDocument doc;
  EXPECT_TRUE(doc.openFromMemory(document.data(), document.size()));
  PixelStore store;
  PixelStatus status = PixelStatus::NotReached;
  LayerDecode decode;
  EXPECT_EQ(doc.planNextLayer(&store, &status, &decode), 0);
  EXPECT_EQ(status, PixelStatus::Decoded);
  decode.run(PixelOrder::kRgbaBytes);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(store.data());
  return Bytes(bytes, bytes + 4 * kW * kH);
}

struct Banded {
  bool apart = false;      // prepareBands()
  bool allLinedUp = true;  // every runBand()
  Bytes apartPixels;       // the bands decoded on their own, bottom first
  Bytes inOrderPixels;     // through LayerRows
};

Banded banded(const Bytes& document, int rows) {
  Banded result;
  PsdDocument doc;
  EXPECT_TRUE(doc.openFromMemory(document.data(), document.size()));
  PixelStatus status = PixelStatus::NotReached;
  LayerDecode decode;
  EXPECT_EQ(doc.planNextLayerInBands(&status, &decode), 0);
  EXPECT_EQ(status, PixelStatus::Decoded);
  EXPECT_EQ(decode.width(), kW);
  EXPECT_EQ(decode.height(), kH);
  result.apart = decode.prepareBands();
  result.apartPixels.assign(4 * kW * kH, 0);
  for (int first = (kH - 1) / rows * rows; result.apart && first >= 0; first -= rows) {
    const int n = std::min(rows, kH - first);
    if (!decode.runBand(PixelOrder::kRgbaBytes, first, n, &result.apartPixels[4 * kW * first]))
      result.allLinedUp = false;
  }
  LayerRows inOrder;
  EXPECT_TRUE(inOrder.start(decode, PixelOrder::kRgbaBytes));
  result.inOrderPixels.assign(4 * kW * kH, 0);
  for (int first = 0; first < kH; first += rows)
    inOrder.next(&result.inOrderPixels[4 * kW * first], std::min(rows, kH - first));
  inOrder.end();
  return result;
}

Bytes documentOf(std::vector<TestChannel> channels) {
  TestDocument doc;
  doc.width = kW;
  doc.height = kH;
  doc.layers = {layerWith(kW, kH, std::move(channels))};
  return doc.build();
}

std::vector<Bytes> rowsOf(const Bytes& samples) {
  std::vector<Bytes> rows;
  for (int y = 0; y < kH; ++y)
    rows.push_back(packBitsEncodeRow(Bytes(samples.begin() + y * kW, samples.begin() + (y + 1) * kW)));
  return rows;
}

TEST(BandDecoding, RawAndPackBitsBandsOnTheirOwnAreTheWholeLayer) {
  const Bytes a = ramp(kW * kH, 0, 3);
  const Bytes b = ramp(kW * kH, 7, 1);
  Bytes runs(kW * kH);
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t(i / 6 * 29);
  const Bytes document = documentOf({packBitsChannel(-1, rowsOf(runs)), rawChannel(0, a),
                                     packBitsChannel(1, rowsOf(b)), rawChannel(2, runs)});
  const Bytes whole = wholeLayer(document);
  for (int rows : {1, 2, 5, kH - 1, kH}) {
    SCOPED_TRACE(rows);
    const Banded got = banded(document, rows);
    EXPECT_TRUE(got.apart);
    EXPECT_TRUE(got.allLinedUp);
    EXPECT_EQ(got.apartPixels, whole);
    EXPECT_EQ(got.inOrderPixels, whole);
  }
}

TEST(BandDecoding, WhatCanOnlyBeReadFromItsStartIsDecodedInOrder) {
  const Bytes a = ramp(kW * kH, 0, 3);
  std::vector<Bytes> overrun = rowsOf(a);
  overrun[6] = Bytes{uint8_t(kW + 2), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  TestChannel counted = packBitsChannel(0, overrun);
  counted.bytes[2 + 2 * 6] = 0;  // the row's count says 4 bytes
  counted.bytes[3 + 2 * 6] = 4;
  std::vector<Bytes> shortRow = rowsOf(a);
  shortRow[3] = Bytes{2, 9, 9, 9};
  const struct {
    const char* what;
    Bytes document;
    bool apart;
  } cases[] = {
      {"ZIP", documentOf({zipChannel(0, a, kW, true), rawChannel(1, a)}), false},
      {"a packet past its row's count", documentOf({counted, rawChannel(1, a)}), true},
      {"a row of fewer samples", documentOf({packBitsChannel(0, shortRow), rawChannel(1, a)}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes whole = wholeLayer(c.document);
    const Banded got = banded(c.document, 4);
    EXPECT_EQ(got.apart, c.apart);
    EXPECT_FALSE(got.apart && got.allLinedUp);
    EXPECT_EQ(got.inOrderPixels, whole);
  }
}

TEST(BandDecoding, RowsTheFileDoesNotHoldReadAsZeros) {
  const Bytes a = ramp(kW * kH, 1, 5);
  const Bytes rawDocument = documentOf({rawChannel(0, a), rawChannel(1, a), rawChannel(2, a)});
  const Bytes packedDocument = documentOf({packBitsChannel(0, rowsOf(a)), packBitsChannel(1, rowsOf(a)),
                                           packBitsChannel(2, rowsOf(a))});
  for (const Bytes* document : {&rawDocument, &packedDocument}) {
    // Cut in the last channel's rows, the image data and more gone.
    const Bytes cut(document->begin(), document->end() - 60 - long(kW * kH / 3));
    const Bytes whole = wholeLayer(cut);
    const Banded got = banded(cut, 3);
    // Raw rows are where they are; PackBits rows past the end are decoded
    // in order, as their zeros run on in a way of their own.
    EXPECT_EQ(got.apart, document == &rawDocument);
    if (got.apart) {
      EXPECT_EQ(got.apartPixels, whole);
    }
    EXPECT_EQ(got.inOrderPixels, whole);
  }
}

}  // namespace
