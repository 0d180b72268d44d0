// -unique: a name an earlier layer of the run already has gets _2 before
// its ".tga", else _3, and so on: the lowest number whose name is free, so
// the names depend only on the document. Names are compared as bytes.
#pragma once

#include <map>
#include <set>
#include <string>

class UniqueNames {
 public:
  bool taken(const std::string& name) const { return taken_.count(name) != 0; }
  // `name` when it is free, else the first free numbered form of it. It
  // must end in ".tga".
  std::string firstFree(const std::string& name);
  void claim(const std::string& name) { taken_.insert(name); }

 private:
  std::set<std::string> taken_;
  // For each name asked for more than once, the number its last numbered
  // form had: every number below is taken, as names are never given back.
  std::map<std::string, unsigned long> lastNumber_;
};
