#include "output/interrupts.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct TemporaryList {
  std::mutex mutex;
  std::set<std::string> paths;
  std::vector<std::string> folders;  // in the order made: each after its parent
};

// Innermost first; a folder that holds something stays.
void removeEmptyFolders(TemporaryList& list) {
  for (auto folder = list.folders.rbegin(); folder != list.folders.rend(); ++folder)
    ::rmdir(folder->c_str());
  list.folders.clear();
}

// Never destroyed: a signal may come while static objects are torn down at
// exit, and the waiting thread must still find the list whole.
union LastingList {
  LastingList() : list() {}
  ~LastingList() {}
  TemporaryList list;
};

TemporaryList& temporaries() {
  static LastingList lasting;
  return lasting.list;
}

[[noreturn]] void waitForInterrupt(sigset_t signals) {
  int number = 0;
  while (sigwait(&signals, &number) != 0) {
  }
  TemporaryList& list = temporaries();
  // Kept locked to the end: no temporary is made or renamed after this.
  list.mutex.lock();
  for (const std::string& path : list.paths) ::unlink(path.c_str());
  removeEmptyFolders(list);
  // The report lines printed so far name exactly the files in place. No
  // thread waits for the list while it prints, so this cannot block on one.
  std::fflush(stdout);
  ::_exit(128 + number);
}

}  // namespace

bool catchInterrupts() {
  sigset_t signals;
  sigemptyset(&signals);
  int caught = 0;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current = {};
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&signals, number);
      ++caught;
    }
  }
  if (caught == 0) return true;
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &signals, &before) != 0) return false;
  temporaries();  // made before any other thread may want it
  try {
    std::thread(waitForInterrupt, signals).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  return true;
}

TemporaryListHold::TemporaryListHold() { temporaries().mutex.lock(); }

TemporaryListHold::~TemporaryListHold() { temporaries().mutex.unlock(); }

void TemporaryListHold::add(const std::string& path) { temporaries().paths.insert(path); }

void TemporaryListHold::remove(const std::string& path) { temporaries().paths.erase(path); }

namespace {
std::atomic<bool> anyFolderMade{false};
}  // namespace

void TemporaryListHold::addFolder(const std::string& path) {
  temporaries().folders.push_back(path);
  anyFolderMade = true;
}

bool foldersWereMade() { return anyFolderMade; }

void removeFoldersLeftEmpty() {
  TemporaryListHold hold;
  removeEmptyFolders(temporaries());
}
