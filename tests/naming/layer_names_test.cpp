// A stored layer name: its first 32 bytes copied, and cleaned to what a file
// name may hold.
#include <gtest/gtest.h>

#include <cstring>

#include "naming/layer_names.h"

namespace {

TEST(NameCleaning, KeepsOnlyLettersDigitsDashAndUnderscore) {
  struct Case {
    const char* name;
    const char* cleaned;
  };
  const Case cases[] = {{"Sky & Sea 2", "Sky___Sea_2"}, {"a-b_c.d", "a-b_c_d"},
                        {"caf\xC3\xA9", "caf__"},         {"", ""},
                        {"/../x", "____x"},               {"\x7F\x80Z", "__Z"}};
  for (const Case& c : cases) {
    char record[34] = {};
    std::strncpy(record, c.name, 33);
    EXPECT_EQ(cleanLayerName(copyLayerName(record)), c.cleaned);
  }
}

TEST(NameCopy, KeepsThirtyTwoBytes) {
  char record[34] = "0123456789abcdef0123456789abcdefX";
  EXPECT_STREQ(copyLayerName(record).text, "0123456789abcdef0123456789abcdef");
}

}  // namespace
