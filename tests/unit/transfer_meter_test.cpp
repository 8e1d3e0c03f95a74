// What a command shows of a transfer: sizes, times and the counting line,
// worked out by hand for each row.
#include "run/transfer_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using std::chrono::milliseconds;

// One row of the size table: a byte count and the exact text wanted for it. The count takes 64
// bits because the rows of 5000000000 and 3000000000000000 do not fit in 32.
struct SizeCase {
  std::uint64_t bytes;
  const char* text;
};

// Empty on purpose: it only ties the TEST_P body to the rows instantiated under the same class
// name, and GetParam() hands the body one row per run.
class SizeText : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeText, ReadsAsPeopleReadSizes) { EXPECT_EQ(sizeText(GetParam().bytes), GetParam().text); }

// The rows sit on both sides of each change of form. Units step by 1000, not 1024; below ten of a
// unit one decimal is shown, from ten on none. Digits are cut, never rounded up, so 9999 stays
// "9.9 kB" and 999999 stays "999 kB" instead of turning into "1.0 MB". TB is the last unit used,
// hence "3000 TB".
INSTANTIATE_TEST_SUITE_P(Sizes, SizeText,
                         ::testing::Values(SizeCase{0, "0 B"}, SizeCase{999, "999 B"},
                                           SizeCase{1000, "1.0 kB"}, SizeCase{1023, "1.0 kB"},
                                           // 9599 / 1000 = 9.599, rounded down
                                           SizeCase{9599, "9.5 kB"}, SizeCase{9600, "9.6 kB"},
                                           SizeCase{9999, "9.9 kB"}, SizeCase{10000, "10 kB"},
                                           // a picture's 240 rows of 50 bytes
                                           SizeCase{12000, "12 kB"},
                                           SizeCase{23552, "23 kB"}, SizeCase{999999, "999 kB"},
                                           SizeCase{1000000, "1.0 MB"}, SizeCase{1500000, "1.5 MB"},
                                           SizeCase{5000000000, "5.0 GB"},
                                           SizeCase{3000000000000000, "3000 TB"}));

// The milliseconds are signed so that a row can hold a time below zero.
struct DurationCase {
  std::int64_t ms;
  const char* text;
};

class DurationText : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationText, ReadsAsAClock) {
  EXPECT_EQ(durationText(milliseconds(GetParam().ms)), GetParam().text);
}

// Part seconds are dropped: 59999 ms is still "0:59". 750000 ms is 750 s, 12 * 60 + 30. Hours
// appear only once there are some, and the minutes then get two digits: 3723 s = 3600 + 2 * 60 + 3
// gives "1:02:03". A negative time reads as zero.
INSTANTIATE_TEST_SUITE_P(Times, DurationText,
                         ::testing::Values(DurationCase{0, "0:00"}, DurationCase{999, "0:00"},
                                           DurationCase{7000, "0:07"}, DurationCase{59999, "0:59"},
                                           DurationCase{60000, "1:00"},
                                           DurationCase{750000, "12:30"},
                                           DurationCase{3723000, "1:02:03"},
                                           DurationCase{-5000, "0:00"}));

// The reading is filled by position: the word for an item, items done and in total, bytes done and
// in total, then the time taken so far.
struct ProgressCase {
  const char* what;
  TransferReading reading;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProgressCase; without it a failing row would be printed as raw bytes.
void PrintTo(const ProgressCase& row, std::ostream* out) { *out << row.what; }

class ProgressText : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressText, CountsWithTheTotalAndTheTimeLeft) {
  EXPECT_EQ(progressText(GetParam().reading), GetParam().text);
}

// The time left follows the bytes, not the items: by lines the first row would give 17 * 235 / 165
// = 24.2 s, not 23.7. With no time passed there is no rate, hence "--:--", but when nothing is
// left "0:00" wins, as the empty text shows. For the grown file the bytes are held to the total
// and the percentage to 100, while the item count stays "5 of 4".
INSTANTIATE_TEST_SUITE_P(Readings, ProgressText,
                         ::testing::Values(
                             // 9831 bytes in 17 s: the 13721 left take 23.7 s.
                             ProgressCase{"a text under way",
                                          {"Line", 165, 400, 9831, 23552, milliseconds(17000)},
                                          "Line 165 of 400 (41 %), 9.8 kB of 23 kB, 0:23 left"},
                             ProgressCase{"the first line, before any time has passed",
                                          {"Line", 1, 400, 60, 23552, milliseconds(0)},
                                          "Line 1 of 400 (0 %), 60 B of 23 kB, --:-- left"},
                             // Half the bytes in 6 s: 6 s more.
                             ProgressCase{"a picture half way",
                                          {"Row", 120, 240, 6000, 12000, milliseconds(6000)},
                                          "Row 120 of 240 (50 %), 6.0 kB of 12 kB, 0:06 left"},
                             ProgressCase{"the end",
                                          {"Row", 240, 240, 12000, 12000, milliseconds(12500)},
                                          "Row 240 of 240 (100 %), 12 kB of 12 kB, 0:00 left"},
                             ProgressCase{"a file that grew after it was counted",
                                          {"Line", 5, 4, 90, 80, milliseconds(1000)},
                                          "Line 5 of 4 (100 %), 80 B of 80 B, 0:00 left"},
                             ProgressCase{"an empty text",
                                          {"Line", 0, 0, 0, 0, milliseconds(0)},
                                          "Line 0 of 0 (100 %), 0 B of 0 B, 0:00 left"}),
                         [](const ::testing::TestParamInfo<ProgressCase>& row) {
                           // GoogleTest takes only letters, digits and underscores in a test name,
                           // so spaces and commas go: "a text under way" becomes "atextunderway".
                           // What remains must still differ from row to row.
                           std::string name;
                           for (const char c : std::string(row.param.what)) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
                           }
                           return name;
                         });

struct FittingCase {
  std::size_t width;
  const char* text;
};

class ProgressTextWithin : public ::testing::TestWithParam<FittingCase> {};

// 9831 bytes of 23552 in 17 s, as "a text under way" above, on ever
// narrower terminals: never longer than the width, the sizes dropped first.
TEST_P(ProgressTextWithin, ShortensRatherThanWraps) {
  const TransferReading reading{"Line", 165, 400, 9831, 23552, milliseconds(17000)};
  EXPECT_EQ(progressTextWithin(reading, GetParam().width), GetParam().text);
}

// The widths pair up around the length of each form: the full line has 50 characters, 33 without
// the sizes, 22 without the time as well, and the bare count 7. One column less than a form needs
// brings the next shorter one; below 7 the count itself is cut, "165/4" at width 5.
INSTANTIATE_TEST_SUITE_P(
    Widths, ProgressTextWithin,
    ::testing::Values(FittingCase{79, "Line 165 of 400 (41 %), 9.8 kB of 23 kB, 0:23 left"},
                      FittingCase{50, "Line 165 of 400 (41 %), 9.8 kB of 23 kB, 0:23 left"},
                      FittingCase{49, "Line 165 of 400 (41 %), 0:23 left"},
                      FittingCase{33, "Line 165 of 400 (41 %), 0:23 left"},
                      FittingCase{32, "Line 165 of 400 (41 %)"},
                      FittingCase{22, "Line 165 of 400 (41 %)"}, FittingCase{21, "165/400"},
                      FittingCase{7, "165/400"}, FittingCase{5, "165/4"}),
    [](const ::testing::TestParamInfo<FittingCase>& row) {
      // The width alone names the test, so a width may appear only once in the table.
      return "Width" + std::to_string(row.param.width);
    });

}  // namespace
