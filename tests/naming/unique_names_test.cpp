// -unique: the lowest free number before the extension.
#include <gtest/gtest.h>

#include <string>

#include "naming/unique_names.h"

namespace {

TEST(UniqueNames, LowestFreeNumberBeforeTheExtension) {
  UniqueNames names;
  // "a_2.tga" asked when already given gets "a_2_2.tga"; "d/a.tga" and "A.tga" are not taken by
  // "a.tga", so folder and letter case both keep names apart.
  const char* const asked[] = {"a.tga", "a.tga", "a_2.tga", "a.tga", "d/a.tga", "a.tga", "A.tga"};
  const char* const given[] = {"a.tga", "a_2.tga", "a_2_2.tga", "a_3.tga", "d/a.tga", "a_4.tga",
                               "A.tga"};
  for (size_t i = 0; i < sizeof asked / sizeof asked[0]; ++i) {
    const std::string name = names.firstFree(asked[i]);
    EXPECT_EQ(name, given[i]) << i;
    // Each name is claimed before the next ask, which is why the fourth "a.tga" finds a_2 taken
    // and gets a_3.
    names.claim(name);
  }
}

}  // namespace
