// Decoding planned by the document and run later, on any thread: a layer's
// pixels whole or a band of rows at a time, and a mask channel's values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "psd/pixel_types.h"

class PsdDocument;

// One layer's decoding, placed and admitted by the document in file order,
// and done by run() later on any thread: beside other layers' decoding and
// while the document goes on with the next layers, though not beside
// clear() or another load.
class LayerDecode {
 public:
  LayerDecode();
  ~LayerDecode();
  LayerDecode(LayerDecode&&) noexcept;
  LayerDecode& operator=(LayerDecode&&) noexcept;

  // Fills the memory of the store the layer was planned with, in `order`;
  // nothing for a layer without pixels to decode. Returns the layer's place
  // among the layers read, for PsdDocument::mayMixOldAndNew().
  // With `runs`, each run's alpha goes through it before it is stored.
  uint64_t run(PixelOrder order, AlphaRuns* runs = nullptr) const;
  // After run(), or after its bands: how many colour samples of 32-bit
  // floats were above 1.0 and clipped, as an 8-bit file cannot hold them.
  uint64_t clippedSamples() const;

  // A layer planned in bands (PsdDocument::planNextLayerInBands) is decoded
  // a band of rows at a time into the caller's memory: either each band on
  // its own, on any thread and in any order, or in order through LayerRows.
  int32_t width() const;
  int32_t height() const;
  // Whether bands can be decoded on their own: every channel raw or
  // PackBits (its row counts read here, once, and summed into where each
  // row starts), its rows inside the channel's data. False: only in order.
  // Run once, before any band.
  bool prepareBands();
  // Rows [firstRow, firstRow + rows) into `out`, rows x width pixels in
  // `order`. False when some PackBits row of the band does not take exactly
  // its row count or the band's rows do not give exactly their bytes (a
  // damaged channel, whose samples run on across rows): the band is then
  // not what run() gives, and the layer must be decoded in order.
  bool runBand(PixelOrder order, int32_t firstRow, int32_t rows, void* out) const;
  // Once every band is decoded: what run() returns.
  uint64_t finishReads() const;

 private:
  friend class PsdDocument;
  friend class LayerRows;
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// A layer planned in bands, decoded in order a band at a time, top to
// bottom, each band as run() would give those rows: for channels that can
// only be read from their start (ZIP, damaged PackBits), and for a caller
// whose AlphaRuns needs the rows in order.
class LayerRows {
 public:
  LayerRows();
  ~LayerRows();
  LayerRows(const LayerRows&) = delete;
  LayerRows& operator=(const LayerRows&) = delete;

  // False when `decode` has nothing to decode. The decode must outlive the
  // rows asked for.
  bool start(const LayerDecode& decode, PixelOrder order, AlphaRuns* runs = nullptr);
  // The next `rows` rows into `out`.
  void next(void* out, int32_t rows);
  // After the last rows: what run() returns.
  uint64_t end();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One mask channel's decoding, planned by the document and run on any
// thread while the document is open (as LayerDecode).
class MaskDecode {
 public:
  MaskDecode();
  ~MaskDecode();
  MaskDecode(MaskDecode&&) noexcept;
  MaskDecode& operator=(MaskDecode&&) noexcept;

  bool planned() const { return plan_ != nullptr; }
  // The mask's values inside the area it was planned for, 8 bits each;
  // outside its rectangle, its default colour. False when the memory for
  // them cannot be had.
  bool run(MaskPlane* plane) const;

 private:
  friend class PsdDocument;
  friend class MaskRows;
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// A planned mask's values a row at a time, top to bottom, in one row's
// memory: for a caller that applies the mask as its layer's rows come,
// without a plane of the whole mask. Its memory is used again by the next
// start().
class MaskRows {
 public:
  MaskRows();
  ~MaskRows();
  MaskRows(const MaskRows&) = delete;
  MaskRows& operator=(const MaskRows&) = delete;
  MaskRows(MaskRows&&) noexcept;
  MaskRows& operator=(MaskRows&&) noexcept;

  // False when `decode` is not planned or the memory for a row cannot be
  // had. The decode must outlive the rows asked for.
  bool start(const MaskDecode& decode);
  // The values of document row y inside the area the mask was planned for,
  // as a plane one row high (outside it, or outside the mask's rectangle,
  // a plane of no rows: the default colour). Rows are asked for in
  // increasing order; the plane is good until the next call.
  const MaskPlane& row(int64_t y);
  // Lets go of the decoding once the layer is done; the row's memory is
  // kept for the next start().
  void end();

 private:
  struct State;
  std::unique_ptr<State> state_;
  MaskPlane row_;
  MaskPlane none_;
};
