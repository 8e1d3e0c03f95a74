// Line input from a file or a pipe: where lines end, what is kept for the
// next call, and what the end of input and a failing read give, whatever
// sizes the input arrives in.
#include "console/line_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::string kNoMoreInput(1, '\x04');

// One stretch of input: its bytes, then optionally one failing read. Reads
// never run across two stretches, so a stretch boundary is a read boundary.
struct Stretch {
  std::string bytes;
  bool failAfter = false;
};

struct LineCase {
  const char* name;
  std::vector<Stretch> input;
  std::vector<std::string> lines;  // then kNoMoreInput on every later call
};

// Test names show the case by its name rather than its bytes.
void PrintTo(const LineCase& lineCase, std::ostream* out) { *out << lineCase.name; }

// Hands out the stretches at most readSize bytes per read, then the end of
// input for ever.
class ScriptedInput {
 public:
  ScriptedInput(std::vector<Stretch> stretches, std::size_t readSize)
      : stretches_(std::move(stretches)), readSize_(readSize) {}

  std::size_t read(std::span<char> into, bool& failed) {
    EXPECT_GT(into.size(), 0u);
    EXPECT_LE(into.size(), 4096u) << "reads go 4096 bytes at a time at most";
    while (index_ < stretches_.size()) {
      Stretch& stretch = stretches_[index_];
      if (offset_ < stretch.bytes.size()) {
        const std::size_t count =
            std::min({readSize_, into.size(), stretch.bytes.size() - offset_});
        std::memcpy(into.data(), stretch.bytes.data() + offset_, count);
        offset_ += count;
        return count;
      }
      ++index_;
      offset_ = 0;
      if (stretch.failAfter) {
        failed = true;
        return 0;
      }
    }
    return 0;
  }

 private:
  std::vector<Stretch> stretches_;
  std::size_t readSize_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
};

std::string bytes(const char* text, std::size_t size) { return std::string(text, size); }

std::vector<LineCase> lineCases() {
  const std::string longLine(10000, 'x');
  return {
      {"LfThenCrLfThenEnd", {{"a\nb\r\nc"}}, {"a", "b", "c"}},
      {"LoneCrEndsALine", {{"a\r\rb"}}, {"a", "", "b"}},
      {"EmptyLinesOfEachKind", {{"\n\r\n\r"}}, {"", "", ""}},
      {"LineLongerThanOneRead", {{longLine + "\n" + "y"}}, {longLine, "y"}},
      {"CrLfSplitAcrossTwoReads", {{"ab\r"}, {"\ncd\r"}, {"\n"}}, {"ab", "cd"}},
      {"LfAfterCrLfIsAnEmptyLine", {{"a\r"}, {"\n\nb"}}, {"a", "", "b"}},
      {"FailingReadEndsThePartLine", {{"ab", true}, {"cd\n"}}, {"ab", "cd"}},
      {"FailingReadWithNothingGatheredIsEmpty", {{"a\n", true}, {"b"}}, {"a", "", "b"}},
      {"LineCutAtNul", {{bytes("ab\0cd\nef", 8)}}, {"ab", "ef"}},
      {"EndOfInputRightAway", {}, {}},
  };
}

constexpr std::size_t kReadSizes[] = {1, 2, 3, 7, 4096};

class LineInputTest : public testing::TestWithParam<std::tuple<LineCase, std::size_t>> {};

TEST_P(LineInputTest, GivesEachLineThenNoMoreInput) {
  const auto& [lineCase, readSize] = GetParam();
  ScriptedInput script(lineCase.input, readSize);
  LineInput input([&](std::span<char> into, bool& failed) { return script.read(into, failed); });

  for (std::size_t i = 0; i < lineCase.lines.size(); ++i) {
    EXPECT_EQ(input.readLine(), lineCase.lines[i]) << "line " << i + 1;
  }
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(input.readLine(), kNoMoreInput) << "call " << call + 1 << " after the last line";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineInputTest,
                         testing::Combine(testing::ValuesIn(lineCases()),
                                          testing::ValuesIn(kReadSizes)),
                         [](const testing::TestParamInfo<LineInputTest::ParamType>& param) {
                           return std::string(std::get<0>(param.param).name) + "_Read" +
                                  std::to_string(std::get<1>(param.param));
                         });

// A dialogue on a pipe only works if a line is handed over as soon as its
// end has arrived: the next read may block until the user answers.
TEST(LineInputDialogue, ReturnsALineWithoutReadingPastItsEnd) {
  struct Case {
    const char* arrives;
    const char* line;
  };
  for (const Case& c : {Case{"1\n", "1"}, Case{"1\r\n", "1"}, Case{"1\r", "1"}}) {
    bool delivered = false;
    LineInput input([&](std::span<char> into, bool&) -> std::size_t {
      if (delivered) {
        ADD_FAILURE() << "read again after \"" << c.line << "\" and its line end had arrived";
        return 0;
      }
      delivered = true;
      const std::size_t size = std::strlen(c.arrives);
      std::memcpy(into.data(), c.arrives, size);
      return size;
    });
    EXPECT_EQ(input.readLine(), c.line);
  }
}

}  // namespace
