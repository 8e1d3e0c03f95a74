// The console's texts end at their first NUL on every system: the cut is
// made once, above the backends, and this test runs natively and under
// Wine. The console output is redirected into a file before the console is
// opened, as a user's "> file" would, and the file is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "temp_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using namespace std::string_literals;

// The process's standard output goes to the file while this lives. The
// test's own report stays where it was: on Windows the C runtime keeps the
// handle it started with, elsewhere descriptor 1 is put back.
class OutputToFile {
 public:
  explicit OutputToFile(const std::string& path) {
    std::fflush(stdout);
#ifdef _WIN32
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    file_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ok_ = file_ != INVALID_HANDLE_VALUE && SetStdHandle(STD_OUTPUT_HANDLE, file_) != 0;
#else
    saved_ = ::dup(1);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok_ = saved_ >= 0 && file >= 0 && ::dup2(file, 1) == 1;
    if (file >= 0) ::close(file);
#endif
  }
  ~OutputToFile() {
#ifdef _WIN32
    // The console still holds the file's handle; nothing in this test
    // writes to the console again, and the folder can then be removed.
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
#else
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
#endif
  }
  OutputToFile(const OutputToFile&) = delete;
  OutputToFile& operator=(const OutputToFile&) = delete;

  bool ok() const { return ok_; }

 private:
#ifdef _WIN32
  HANDLE saved_ = nullptr;
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  int saved_ = -1;
#endif
  bool ok_ = false;
};

struct NulCase {
  const char* name;
  std::string text;
  bool asLine;
  std::string written;
};

class ConsoleText : public TempFiles {};

TEST_F(ConsoleText, TextsEndAtTheirFirstNul) {
  const NulCase cases[] = {
      {"TextWithoutNul", "abc", false, "abc"},
      {"TextCutAtItsNul", "ab\0cd"s, false, "ab"},
      {"TextThatStartsWithNul", "\0abc"s, false, ""},
      {"LineCutAtItsNulKeepsItsEnd", "ab\0cd"s, true, "ab\r\n"},
      {"LineOfNulsAlone", "\0\0"s, true, "\r\n"},
      {"LineWithoutNul", "next", true, "next\r\n"},
  };
  const std::string path = pathOf("console.out");
  // What each row added to the file; checked once the output is back.
  std::vector<std::string> written;
  bool redirected = false;
  {
    OutputToFile redirect(path);
    redirected = redirect.ok();
    if (redirected) {
      openConsole();
      std::size_t before = 0;
      for (const NulCase& row : cases) {
        if (row.asLine) {
          printLine(row.text);
        } else {
          printText(row.text);
        }
        const std::string now = contentOf(path);
        written.push_back(now.substr(std::min(before, now.size())));
        before = now.size();
      }
    }
  }
  ASSERT_TRUE(redirected) << "standard output into " << path;
  ASSERT_EQ(written.size(), std::size(cases));
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i], cases[i].written) << cases[i].name;
  }
}

}  // namespace
