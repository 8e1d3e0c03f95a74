// Names compared without regard to case: ASCII's letters only, so that the
// bytes around them ('@' and '`', '[' and '{') and UTF-8's bytes never
// count as the same.
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "console/console.h"

namespace {

struct CaseRow {
  std::string_view a;
  std::string_view b;
  bool same;
};

void PrintTo(const CaseRow& row, std::ostream* out) { *out << row.a << " / " << row.b; }

class AsciiCase : public ::testing::TestWithParam<CaseRow> {};

TEST_P(AsciiCase, SameOnlyWhenEveryByteMatchesWithItsLetterCaseIgnored) {
  EXPECT_EQ(sameIgnoringAsciiCase(GetParam().a, GetParam().b), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AsciiCase,
    ::testing::Values(CaseRow{"COM3", "com3", true}, CaseRow{"Up2.PNG", "up2.png", true},
                      CaseRow{"AZ", "az", true}, CaseRow{"", "", true},
                      CaseRow{"@", "`", false}, CaseRow{"[", "{", false},
                      CaseRow{"^", "~", false}, CaseRow{"com3", "com", false},
                      CaseRow{"com", "com3", false},
                      // "Ä" and "ä" in UTF-8: not ASCII letters, left as they are.
                      CaseRow{"\xC3\x84", "\xC3\xA4", false}, CaseRow{"\xC3\x84", "\xC3\x84", true}));

TEST(AsciiCase, AStartIsTakenWithItsCaseIgnoredAndNeverPastTheText) {
  EXPECT_TRUE(startsWithIgnoringAsciiCase("en_US.UTF-8", "EN_us"));
  EXPECT_TRUE(startsWithIgnoringAsciiCase("utf", ""));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("ut", "utf"));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("[tf", "{tf"));
}

}  // namespace
