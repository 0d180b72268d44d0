// What the pipeline writes layers through: a layer's pixels (whole, or a
// band of rows at a time) encoded and stored out of sight, then committed
// in place. The file writer here writes TGA files on disk; tests and the
// fuzzer write into memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/file_output.h"

// A layer file encoded and stored out of sight until it is committed.
struct PreparedLayer {
  std::string name;
  int width = 0, height = 0;
  PendingFile file;            // for files
  std::vector<uint8_t> bytes;  // for writers that keep them in memory
  bool unchanged = false;      // the file there already holds these bytes
};

// A layer handed over a band of rows at a time (LayerWriter::startBands).
class LayerBands {
 public:
  virtual ~LayerBands() = default;
  // Rows [firstRow, firstRow + rows) of the layer, top row first, as
  // prepare() takes them; the bands of one layer may come in any order and
  // on several threads at once. False once the layer cannot be written.
  virtual bool writeBand(int firstRow, int rows, const uint8_t* rgba) = 0;
  // Once every band is in: the layer as prepare() leaves it.
  virtual bool finish(PreparedLayer* prepared, std::string* error) = 0;
};

class LayerWriter {
 public:
  virtual ~LayerWriter() = default;
  // rgba: width x height pixels, top row first. May run on several threads
  // at once, each with a layer of its own. On false, `error` says why.
  virtual bool prepare(const std::string& name, int width, int height, const uint8_t* rgba,
                       PreparedLayer* prepared, std::string* error) = 0;
  // Puts a prepared layer in place. Layers of one name are committed one at
  // a time, in layer order, so a later layer of the same name is the one
  // that stays; the first layer of a name may be committed on a writer
  // thread, beside other commits.
  virtual bool commit(PreparedLayer& prepared, std::string* error) = 0;
  // The same layer a band at a time, for a layer too large to hold whole;
  // null, with `error` set, when it cannot be written at all. Unless a
  // writer does better, the bands are put together and prepared whole.
  virtual std::unique_ptr<LayerBands> startBands(const std::string& name, int width, int height,
                                                 std::string* error);

  // True when, of the layers of one output name, only the last is to be
  // written: the file then changes once, or not at all.
  virtual bool writesLastOfNameOnly() const { return false; }

  bool write(const std::string& name, int width, int height, const uint8_t* rgba,
             std::string* error) {
    PreparedLayer prepared;
    return prepare(name, width, height, rgba, &prepared, error) && commit(prepared, error);
  }
};

// TGA files on disk: written out of sight (file_output.h), put in place on
// commit. With `update`, a file that already holds the bytes is left alone.
class FileLayerWriter : public LayerWriter {
 public:
  explicit FileLayerWriter(bool update = false) : update_(update) {}
  bool prepare(const std::string& name, int width, int height, const uint8_t* rgba,
               PreparedLayer* prepared, std::string* error) override;
  bool commit(PreparedLayer& prepared, std::string* error) override;
  // Each band encoded and written at its place in the file.
  std::unique_ptr<LayerBands> startBands(const std::string& name, int width, int height,
                                         std::string* error) override;
  bool writesLastOfNameOnly() const override { return update_; }

  // Folders of a name past `directory` (which must be there already, empty
  // or ending in '/') are made when missing (makeFolders() in file_output.h).
  void makeFoldersBelow(const std::string& directory) {
    makeFolders_ = true;
    foldersBelow_ = directory;
  }

 private:
  bool update_;
  bool makeFolders_ = false;
  std::string foldersBelow_;
};
