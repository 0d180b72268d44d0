// Output files that appear whole or not at all: written out of sight and put
// in place under their name once complete, so a failed write (full disk,
// missing directory) never leaves a short file and an existing file of that
// name stays as it was.
//
// Out of sight is, where the file system allows it (Linux O_TMPFILE: tmpfs,
// ext4, xfs, btrfs), an anonymous file in the target's directory, which has
// no name at all until it is complete, so that whatever ends the process,
// even SIGKILL or a power cut, leaves nothing behind. Elsewhere it is a
// temporary file beside the target, .quorvex-PID-N.tmp, on the list the
// interrupt cleanup removes (interrupts.h).
//
// That is for the files quorvex makes. A path that names something else (a
// FIFO, a device, a link to one, or to a descriptor of this process such as
// /dev/stdout) is the caller's: it is opened and written through, never
// replaced. A link to a regular file, or to nothing, is replaced by the new
// file, as any file is: its target is never written through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

// What a path names, for a file quorvex writes there.
enum class OutputTarget {
  kReplaced,      // nothing, a regular file or a link to one (or to nothing)
  kWrittenThrough,  // anything else, or a link to a descriptor of this process
};
OutputTarget outputTargetOf(const std::string& path);

// `n` bytes written through to a target of kWrittenThrough, opened for
// appending (waiting for a FIFO's reader as a shell would); false, with
// `error` saying why, when it cannot be opened or written.
bool writeThrough(const std::string& path, const void* bytes, size_t n, std::string* error);

enum class TemporaryKind {
  kAnonymousWherePossible,
  kNamed,  // always .quorvex-PID-N.tmp
};

// Anonymous files written and waiting to be committed each hold a
// descriptor; past this many, the next ones get a temporary name and close
// theirs, so thousands of layers waiting for an earlier one never run out.
constexpr int kMaxWaitingAnonymousFiles = 64;

// One file being written: create(), write to descriptor(), finishWriting(),
// then commit(). Whatever has not been committed is removed when it goes.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { discard(); }
  PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // A new file, ours alone, in the directory of `path`, open for writing and
  // created 0666 less the umask; false, with errno set, when it cannot be.
  bool create(const std::string& path,
              TemporaryKind kind = TemporaryKind::kAnonymousWherePossible);
  int descriptor() const { return fd_; }
  // Once every byte is written: closes the descriptor, except an anonymous
  // file's, which stays open until commit as it is the only way to the file.
  // False, with errno set and nothing left, when the data did not make it.
  bool finishWriting();
  // Puts the file in place under `path`, replacing what is there, or writes
  // it through to a target that is not quorvex's to replace; on failure
  // removes it and says why.
  bool commit(const std::string& path, std::string* error);
  // Removes the file, if not committed.
  void discard();

 private:
  bool nameAnonymous();
  bool closeDescriptor();
  bool copyThrough(const std::string& path, std::string* error);

  int fd_ = -1;
  bool anonymous_ = false;  // no name yet
  bool waiting_ = false;    // counted among the anonymous files kept open
  std::string directory_;   // of the target, as a prefix: empty or ending in '/'
  std::string temporaryPath_;
};

// `bytes` as the whole of `path`, in that way (or written through).
bool writeFileWhole(const std::string& path, const std::string& bytes, std::string* error,
                    TemporaryKind kind = TemporaryKind::kAnonymousWherePossible);

// The file now under a name, read a piece at a time and compared with the
// bytes being made for it, so that a file whose bytes would not change is
// left alone (-update): its time and inode stay, and what a build made
// from it is not made again. Only one piece is held at a time.
class OldFile {
 public:
  OldFile() = default;
  ~OldFile();
  OldFile(const OldFile&) = delete;
  OldFile& operator=(const OldFile&) = delete;

  // Compares with `path` when openToCompare() opens it; otherwise the first
  // bytes compared already differ.
  void open(const std::string& path, uint64_t size);
  // Whether `bytes` are the old file's next n; once false, always false,
  // and none of these n count as matched.
  bool matches(const void* bytes, size_t n);
  // Every byte of the old file has been matched.
  bool wholeMatched() const { return same_ && matched_ == size_; }
  // The bytes matched before the first difference, written to `fd` at its
  // position: what a file that turned out to differ starts with. False,
  // with errno set, when they cannot be read again or written.
  bool copyMatchedTo(int fd);

 private:
  bool readPiece();

  int fd_ = -1;
  bool same_ = false;
  uint64_t size_ = 0;
  uint64_t matched_ = 0;
  struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], FreeBytes> piece_;
  size_t pieceCapacity_ = 0;
  uint64_t pieceStart_ = 0, pieceEnd_ = 0;  // of the file, in the piece
};

// As writeFileWhole, except that a file that already holds exactly `bytes`
// is left as it is, with *unchanged set.
bool updateFileWhole(const std::string& path, const std::string& bytes, bool* unchanged,
                     std::string* error);
// Makes each missing folder of `path` (everything before its last '/')
// after its first `existing` bytes, which must name a directory that is
// there (empty, or ending in '/'). Folders made are listed for the
// interrupt cleanup, which removes those left empty (app/interrupts.h).
// False, with `error` naming the folder, when one cannot be made.
bool makeFolders(const std::string& path, size_t existing, std::string* error);

// All n bytes written to fd, going on after interruptions; false with errno
// set when a write fails.
bool writeFully(int fd, const uint8_t* from, size_t n);
// The same at `offset` (pwrite), from any thread.
bool writeFullyAt(int fd, const uint8_t* from, size_t n, uint64_t offset);
// All n bytes at `offset` (pread), or false: errno set, or 0 for a file
// that ended early.
bool readFullyAt(int fd, uint8_t* to, size_t n, uint64_t offset);
// The file under `path`, opened to be read and compared with new bytes for
// it, when it is a regular file of exactly `size` bytes not reached through
// a symbolic link (which a write would replace); else -1.
int openToCompare(const std::string& path, uint64_t size);

// "what path: reason", as the reasons on standard error read.
std::string describeFailure(const std::string& what, const std::string& path, int err);
