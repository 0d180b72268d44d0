/*
 * Writes layers as TGA files. prepare() makes any missing folders past the set directory, then
 * encodes the layer into a pending file, or with update compares it against the file already
 * there, and commit() puts it in place unless it was found unchanged. For layers sent in bands,
 * the base startBands() gathers rows into one buffer and prepares it whole on finish, while the
 * file writer passes each band to a TgaBandFile started with the same name, size and update flag.
 */
#include "output/layer_writer.h"

#include <cstdlib>
#include <cstring>

#include "output/tga_band_file.h"
#include "output/tga_file.h"

bool FileLayerWriter::prepare(const std::string& name, int width, int height, const uint8_t* rgba,
                              PreparedLayer* prepared, std::string* error) {
  prepared->name = name;
  // The directory's length is how many leading bytes makeFolders() takes as existing: below
  // "out/", for "out/a/b.tga" only "out/a" may be made.
  if (makeFolders_ && !makeFolders(name, foldersBelow_.size(), error)) return false;
  if (update_)
    return writeTgaUpdating(name, width, height, rgba, &prepared->file, &prepared->unchanged, error);
  return writeTgaPending(name, width, height, rgba, &prepared->file, error);
}

bool FileLayerWriter::commit(PreparedLayer& prepared, std::string* error) {
  // An unchanged layer has no pending file to commit, and the file already there keeps its time
  // and inode.
  return prepared.unchanged || prepared.file.commit(prepared.name, error);
}

namespace {

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};

// Bands put together into the whole layer, which is then prepared.
class WholeLayerBands : public LayerBands {
 public:
  WholeLayerBands(LayerWriter& writer, const std::string& name, int width, int height,
                  uint8_t* pixels)
      : writer_(writer), name_(name), width_(width), height_(height), pixels_(pixels) {}
  bool writeBand(int firstRow, int rows, const uint8_t* rgba) override {
    // Row r starts 4 * width * r bytes in, computed in 64 bits. Bands of different rows write
    // different bytes, so they may run at once without a lock.
    std::memcpy(pixels_.get() + 4 * uint64_t(width_) * uint64_t(firstRow), rgba,
                4 * size_t(width_) * size_t(rows));
    return true;
  }
  bool finish(PreparedLayer* prepared, std::string* error) override {
    return writer_.prepare(name_, width_, height_, pixels_.get(), prepared, error);
  }

 private:
  LayerWriter& writer_;
  std::string name_;
  int width_, height_;
  std::unique_ptr<uint8_t[], FreeBytes> pixels_;
};

class FileLayerBands : public LayerBands {
 public:
  bool start(const std::string& name, int width, int height, bool update, std::string* error) {
    name_ = name;
    width_ = width;
    height_ = height;
    return file_.start(name, width, height, update, error);
  }
  bool writeBand(int firstRow, int rows, const uint8_t* rgba) override {
    return file_.writeBand(firstRow, rows, rgba);
  }
  bool finish(PreparedLayer* prepared, std::string* error) override {
    prepared->name = name_;
    prepared->width = width_;
    prepared->height = height_;
    // Unlike prepare(), nothing else fills in the layer's name and size, so they are set here.
    return file_.finish(&prepared->file, &prepared->unchanged, error);
  }

 private:
  std::string name_;
  int width_ = 0, height_ = 0;
  TgaBandFile file_;
};

}  // namespace

std::unique_ptr<LayerBands> LayerWriter::startBands(const std::string& name, int width,
                                                    int height, std::string* error) {
  // Negative sizes count as zero, and the size is computed in 64 bits so the SIZE_MAX check can
  // refuse a size that size_t cannot hold; for example, 1000 x 500 needs 2,000,000 bytes.
  const uint64_t bytes = 4 * uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
  // malloc(0) may return null, so an empty layer asks for one byte.
  uint8_t* pixels = bytes <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(size_t(bytes ? bytes : 1)))
                                      : nullptr;
  if (!pixels) {
    *error = "out of memory for its pixels";
    return nullptr;
  }
  return std::make_unique<WholeLayerBands>(*this, name, width, height, pixels);
}

std::unique_ptr<LayerBands> FileLayerWriter::startBands(const std::string& name, int width,
                                                        int height, std::string* error) {
  if (makeFolders_ && !makeFolders(name, foldersBelow_.size(), error)) return nullptr;
  auto bands = std::make_unique<FileLayerBands>();
  if (!bands->start(name, width, height, update_, error)) return nullptr;
  return bands;
}
