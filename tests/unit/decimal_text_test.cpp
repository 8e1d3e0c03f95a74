// Numbers as the programs print and send them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "console/console.h"

namespace {

// Checks that decimalText turns a signed 64-bit number into its digits, with a minus sign for
// negatives only. Each row pairs a value with its expected text, and the one parameterized test
// compares the two.
struct DecimalCase {
  std::int64_t value;
  const char* text;
};

void PrintTo(const DecimalCase& decimalCase, std::ostream* out) { *out << decimalCase.text; }

class DecimalTexts : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalTexts, DigitsWithAMinusSignOnlyWhenNegative) {
  EXPECT_EQ(decimalText(GetParam().value), GetParam().text);
}

// INT64_MIN has its own row because its magnitude, 9223372036854775808, does not fit in int64_t: a
// conversion that simply negates the value first would overflow there.
INSTANTIATE_TEST_SUITE_P(
    Values, DecimalTexts,
    ::testing::Values(DecimalCase{0, "0"}, DecimalCase{7, "7"}, DecimalCase{-1, "-1"},
                      DecimalCase{10, "10"}, DecimalCase{17, "17"}, DecimalCase{100, "100"},
                      DecimalCase{-10, "-10"}, DecimalCase{12542, "12542"},
                      DecimalCase{1000000, "1000000"}, DecimalCase{2147483647, "2147483647"},
                      DecimalCase{-2147483647, "-2147483647"},
                      DecimalCase{-2147483647 - 1, "-2147483648"},
                      // Line numbers past the 32-bit range.
                      DecimalCase{2147483648, "2147483648"}, DecimalCase{4294967296, "4294967296"},
                      DecimalCase{INT64_MAX, "9223372036854775807"},
                      DecimalCase{INT64_MIN, "-9223372036854775808"}));

}  // namespace
