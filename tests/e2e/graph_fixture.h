// What the GRAPH end-to-end tests share: screen pictures built byte by byte
// (the layout is written out here, on purpose not taken from the program),
// hp86xfer on pipes with its COM1 on the HP-86B stand-in, a look at the
// bytes still waiting in the PC's input queue, and the outside image tools.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/support/command_run.h"
#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "e2e/support/screens.h"
#include "peer/standin.h"

namespace graphtest {

using namespace std::chrono_literals;

// The screen BMP: 62 header bytes, then 240 stored rows of 52 bytes (50
// pixel bytes and 2 fill bytes), the bottom row first.
inline constexpr std::size_t kHeaderSize = 62;
inline constexpr std::size_t kRowBytes = 50;
inline constexpr std::size_t kStride = 52;
inline constexpr int kRows = 240;
inline constexpr std::size_t kFileSize = 12542;
inline constexpr std::size_t kAllRowBytes = kRowBytes * kRows;  // 12000

// A whole picture: 240 exchanges, four trips through the pseudo-terminal
// each, which a busy machine can slow to a crawl. A real line takes 13 s.
inline constexpr std::chrono::milliseconds kPictureDeadline = 60s;

// Where picture row r (0 = top) is stored.
inline constexpr std::size_t storedRowOffset(int row) {
  return kHeaderSize + kStride * static_cast<std::size_t>(kRows - 1 - row);
}
static_assert(storedRowOffset(0) == 12490 && storedRowOffset(kRows - 1) == 62);

// The header every received picture must carry, byte by byte: file header,
// info header, then the black and green palette. Both size fields hold the
// true sizes of the file (12542) and of its rows (12480).
inline std::string writtenHeader() {
  static constexpr std::array<std::uint8_t, kHeaderSize> kBytes = {
      'B',  'M',               // signature
      0xFE, 0x30, 0x00, 0x00,  // file size 12542
      0x00, 0x00, 0x00, 0x00,  // reserved
      0x3E, 0x00, 0x00, 0x00,  // rows at 62
      0x28, 0x00, 0x00, 0x00,  // info header size 40
      0x90, 0x01, 0x00, 0x00,  // width 400
      0xF0, 0x00, 0x00, 0x00,  // height 240, bottom row first
      0x01, 0x00,              // planes 1
      0x01, 0x00,              // bits per pixel 1
      0x00, 0x00, 0x00, 0x00,  // no compression
      0xC0, 0x30, 0x00, 0x00,  // row data size 12480
      0x00, 0x00, 0x00, 0x00,  // horizontal resolution
      0x00, 0x00, 0x00, 0x00,  // vertical resolution
      0x02, 0x00, 0x00, 0x00,  // colours used
      0x02, 0x00, 0x00, 0x00,  // colours important
      0x00, 0x00, 0x00, 0x00,  // palette 0: black
      0x00, 0xFF, 0x00, 0x00,  // palette 1: green (blue, green, red, 0)
  };
  return std::string(reinterpret_cast<const char*>(kBytes.data()), kBytes.size());
}

inline void putLittleEndian(std::string& bytes, std::size_t offset, std::uint32_t value,
                            std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
  }
}

inline std::uint8_t byteAt(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint8_t>(bytes[offset]);
}

// 240 rows of 50 bytes, top row first, no two rows alike and none like the
// header, so that a row taken from a wrong place shows.
inline std::string distinctRows() {
  std::string rows(kAllRowBytes, '\0');
  for (int r = 0; r < kRows; ++r) {
    for (std::size_t i = 0; i < kRowBytes; ++i) {
      const auto value = static_cast<unsigned>(r) * 7u + static_cast<unsigned>(i) * 13u + 1u;
      rows[static_cast<std::size_t>(r) * kRowBytes + i] = static_cast<char>(value & 0xFFu);
    }
  }
  return rows;
}

inline std::vector<std::uint8_t> asBytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::string rowOf(std::string_view rows, int r) {
  return std::string(rows.substr(static_cast<std::size_t>(r) * kRowBytes, kRowBytes));
}

// Fill bytes that no row holds: sending one of them is caught.
inline constexpr char kFill0 = '\xA5';
inline constexpr char kFill1 = '\x5A';

// A whole screen file: the header, then the rows (top row first) stored
// bottom row first, each followed by the two fill bytes.
inline std::string screenFile(const std::string& header, std::string_view rows, char fill0 = kFill0,
                              char fill1 = kFill1) {
  std::string file = header;
  file.resize(kFileSize, '\0');
  for (int r = 0; r < kRows; ++r) {
    const std::size_t at = storedRowOffset(r);
    file.replace(at, kRowBytes, rowOf(rows, r));
    file[at + kRowBytes] = fill0;
    file[at + kRowBytes + 1] = fill1;
  }
  return file;
}

// The rows of a screen file, top row first, read from their stored places.
inline std::string rowsInFile(std::string_view file) {
  std::string rows;
  for (int r = 0; r < kRows; ++r) rows += file.substr(storedRowOffset(r), kRowBytes);
  return rows;
}

using e2e::progressLines;

// The five check lines of a picture that passes them all.
inline const std::string kAllPass =
    "   BMP Id  : BM  ok\r\n"
    "   Width   : 400  ok\r\n"
    "   Height  : 240  ok\r\n"
    "   Planes  : 1  monochrom ok\r\n"
    "   Compress: 0  uncompressed, ok\r\n";
using e2e::kEndPrompt;
using e2e::kPortError;
using e2e::kPortOpened;

// unreadBytesAre opens the line's PC end beside the running program, which
// holds it exclusively (TIOCEXCL): only root may open it then.
inline constexpr const char* kUnreadBytesNeedRoot =
    "needs root: the unread bytes are counted on the line the program holds exclusively";

// Whether the PC's side of the line holds exactly `expected` unread bytes:
// the stand-in's bytes that hp86xfer has not taken. Polled, since the
// pseudo-terminal hands bytes on a moment after they are written, until the
// count reaches `expected` or the deadline passes; then looked at once more,
// so that a count still growing past it shows.
inline testing::AssertionResult unreadBytesAre(const std::string& slavePath, int expected,
                                               std::chrono::milliseconds deadline = 5s) {
  // A descriptor of the test's own, read-only since it only asks for a
  // count. The stand-in sees the PC go by the hang-up its master reports
  // once no descriptor of the slave is left, so while this one is open it
  // cannot see the program close the port; it is closed again below.
  const int fd = ::open(slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return testing::AssertionFailure()
           << "opening " << slavePath << " to count its unread bytes: " << std::strerror(errno);
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  int queued = -1;
  for (;;) {
    if (::ioctl(fd, FIONREAD, &queued) != 0) {
      const int error = errno;
      ::close(fd);
      return testing::AssertionFailure()
             << "FIONREAD on " << slavePath << ": " << std::strerror(error);
    }
    if (queued >= expected || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(2ms);
  }
  // A little longer, in case more than expected is still on its way.
  std::this_thread::sleep_for(50ms);
  (void)::ioctl(fd, FIONREAD, &queued);
  ::close(fd);
  if (queued == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "waiting for " << expected << " unread bytes on the PC's side of the line, found "
         << queued;
}

// One image tool run through the shell, stopped after a minute.
using ToolRun = e2e::CommandResult;
inline ToolRun runTool(const std::string& commandLine) { return e2e::runShell(commandLine, 60s); }

inline bool toolInstalled(const std::string& name) {
  return runTool("sh -c 'command -v " + name + "'").status == 0;
}

// hp86xfer on pipes, in a folder of its own, its COM1 on the given port.
class GraphRun : public e2e::ProgramTest {
 protected:
  // Starts hp86xfer with its COM1 at port; `wrapper`, when given, is a
  // shell script that ends by running "$0" (the program).
  void startXfer(const std::string& port, const std::string& wrapper = {}) {
    e2e::ProgramOptions options = e2e::optionsFor(e2e::Program::Xfer, folder_.path(), port);
    if (!wrapper.empty()) {
      options.program = "/bin/sh";
      options.arguments = {"-c", wrapper, HP86XFER_PATH};
    }
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_);
  }

  void startOnPeer(const std::string& wrapper = {}) {
    ASSERT_TRUE(peer_);
    startXfer(peer_->slavePath(), wrapper);
  }

  // The menu answer and the file name typed into the chooser.
  void choose(const std::string& answer, const std::string& fileName) {
    ASSERT_TRUE(e2e::answer(*run_, e2e::Program::Xfer, answer, fileName));
  }

  // Waits for the alert, then presses the key on the stand-in.
  void pressKeyAfter(const std::string& alert, PeerPlay play, std::string_view rows = {}) {
    ASSERT_TRUE(run_->waitForOutput(alert));
    if (play == PeerPlay::SendPicture && !rows.empty()) {
      const auto bytes = asBytes(rows);
      ASSERT_TRUE(peer_->startSendPicture(bytes));
    } else {
      ASSERT_TRUE(peer_->start(play));
    }
  }

  void waitForEndPrompt() {
    ASSERT_TRUE(run_->waitForOutput("ENTER to quit...\r\n", kPictureDeadline));
  }

  // The final Enter; the run must end with exit code 0.
  void finish() { ASSERT_NO_FATAL_FAILURE(quit(*run_)); }

  // Everything after the menu prompt.
  std::string transcript() {
    const std::string& all = run_->output();
    const std::size_t prompt = all.find("Your choice : ");
    if (prompt == std::string::npos) return "<no menu prompt in: " + e2e::visible(all) + ">";
    return all.substr(prompt + std::string_view("Your choice : ").size());
  }
};

}  // namespace graphtest
