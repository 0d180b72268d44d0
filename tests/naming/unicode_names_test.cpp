// -utf8names: whole Unicode names cleaned rule by rule, each in its order.
#include <gtest/gtest.h>

#include <string>

#include "naming/unicode_names.h"

namespace {

TEST(UnicodeNames, EachRuleInItsOrder) {
  struct Case {
    std::string name;
    std::string cleaned;
  };
  const Case cases[] = {
      {"Фон", "Фон"},
      {"背景 layer", "背景 layer"},
      {"e\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // NFD e + U+0301 composed to NFC
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {std::string("tab\tnul\0del\x7f", 12), "tab_nul_del_"},
      {"/\\:*?\"<>|", "_________"},  // nothing but forbidden characters
      {"", "_"},
      {".", "_"},
      {"..", "__"},  // trailing dots go before the check for "." and ".."
      {"dots..", "dots__"},
      {"space ", "space_"},
      {".hidden", ".hidden"},
      {"CON", "CON_"},
      {"lpt1.txt", "lpt1_.txt"},
      {"Com9.a.b", "Com9_.a.b"},
      {"nul.", "nul_"},  // the dot went first: "nul_" is no device
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"AUX ", "AUX_"},
      {std::string(300, 'a'), std::string(200, 'a')},
      // 199 bytes and a two-byte letter: the letter does not fit whole.
      {std::string(199, 'a') + "\xC3\xA9", std::string(199, 'a')},
      {std::string(198, 'a') + "\xC3\xA9", std::string(198, 'a') + "\xC3\xA9"},
      {std::string(199, 'a') + ". x", std::string(199, 'a') + "_"},  // cut, then the dot
  };
  for (const Case& c : cases) {
    std::string cleaned, reason;
    ASSERT_TRUE(cleanUnicodeName(c.name, &cleaned, &reason)) << c.name;
    EXPECT_EQ(cleaned, c.cleaned) << c.name;
  }
  std::string cleaned, reason;
  EXPECT_FALSE(cleanUnicodeName("\xFF", &cleaned, &reason));
  EXPECT_FALSE(reason.empty());
}

}  // namespace
