// Interrupts: on SIGINT, SIGTERM or SIGHUP a run stops at once with status
// 128 + the signal number, as shells and build tools expect. Every named
// temporary file in flight is removed first, then every folder the run made
// that holds nothing; layer files already in place stay as they are, whole,
// and no manifest is written.
//
// The signals are taken by a thread of its own waiting in sigwait(), not by
// a handler: the cleanup then runs as ordinary code, the list of temporaries
// can grow with the document (thousands of prepared layers may wait for an
// earlier one), and by holding the list's lock while it removes them the
// cleanup knows no other thread is halfway through making or renaming one.
#pragma once

#include <string>

// Blocks the three signals in the calling thread, and so in every thread it
// starts afterwards, and starts the thread that waits for them. Call it
// before any other thread exists. A signal ignored when quorvex starts (as
// nohup does with SIGHUP) stays ignored. False when the thread cannot be
// started; the signals then act as they always did.
bool catchInterrupts();

// The named temporary files in flight. Making or renaming one and adding it
// to the list or taking it off are done inside one hold, so the cleanup never
// finds a file made but not listed. Holds do not nest.
class TemporaryListHold {
 public:
  TemporaryListHold();
  ~TemporaryListHold();
  TemporaryListHold(const TemporaryListHold&) = delete;
  TemporaryListHold& operator=(const TemporaryListHold&) = delete;

  void add(const std::string& path);
  void remove(const std::string& path);
  // A folder just made by this run, kept on the list to its end.
  void addFolder(const std::string& path);
};

// Whether this run has made a folder, which the cleanup would remove if
// empty: a file is then linked into its folder inside a hold.
bool foldersWereMade();

// At the end of a run: removes the folders it made that hold nothing (all
// their layers failed), innermost first.
void removeFoldersLeftEmpty();
