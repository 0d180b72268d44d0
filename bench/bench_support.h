// What both bench programs do around quorvex: run a program as a child
// with its standard output thrown away, timed from fork to exit, and look
// at (and take away) the files it wrote.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

inline double monotonicSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// False when it could not be run or did not exit 0; `wall` and `usage`
// are filled in whenever it ran.
inline bool runChild(const std::vector<std::string>& args, double* wall, rusage* usage) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const double start = monotonicSeconds();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) return false;
  }
  *wall = monotonicSeconds() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Calls visit(name, path, info) for each entry of dir but . and .., its
// information from stat.
template <typename Visit>
void forEachFileIn(const std::string& dir, Visit visit) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  while (dirent* e = readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) visit(std::string(e->d_name), path, info);
  }
}
