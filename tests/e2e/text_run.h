// What the text end-to-end tests share: the two programs that send texts,
// what a user types into each, the HP-86B stand-in on the other end of the
// line, and ways to look at what crossed the line and at where a running
// program waits.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/support/program_run.h"
#include "e2e/support/program_test.h"
#include "e2e/support/screens.h"
#include "peer/standin.h"

namespace text_e2e {

using namespace std::chrono_literals;

using e2e::Program;

// hp86xfer wants its menu answer before it opens the port; hp86textsend
// asks nothing before the port.
inline std::string typedBeforePort(Program program) {
  return program == Program::Xfer ? "1\n" : "";
}

// Everything a user types for one whole text send: the menu answer, the
// chooser's line, the HP file name and the Enter at the end prompt.
inline std::string typedForSend(Program program, std::string_view chosen, std::string_view hpName) {
  return typedBeforePort(program) + std::string(chosen) + "\n" + std::string(hpName) + "\n\n";
}

// What each program shows before it opens the port, on a pipe (no colours,
// no echo of what is typed).
inline std::string screenBeforePort(Program program) {
  return program == Program::Xfer ? e2e::kXferPipeBeforeAnswer : e2e::kTextsendBanner;
}

using e2e::exchangeLog;
using e2e::kEndPrompt;
using e2e::kPortError;
using e2e::kPortOpened;

// What follows "Sending lines..." once every one of `lines` lines has been
// acknowledged, up to and with the end prompt.
inline std::string screenAfterLinesSent(Program program, int lines) {
  if (program == Program::TextSend) return "\r\nFile sent!\r\n" + kEndPrompt;
  return e2e::progressLines(lines) + "\r\n\r\nFile sent!\r\n" + kEndPrompt;
}

// The bytes a text sequence puts on the line: each line with its LF.
inline std::string lineBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  return bytes;
}

// The same for a well-behaved exchange: each line whole, then its one
// acknowledgement, and only then the next line.
inline std::string lockStepLog(const std::vector<std::string>& lines, std::uint8_t ack = 0x0D) {
  std::string shown;
  for (const std::string& line : lines) shown += e2e::visible(line + "\n") + e2e::ackShown(ack);
  return shown;
}

// The calls a test looks for in /proc/PID/syscall.
enum class KernelCall { Read, Write, Ppoll };

// The number /proc/PID/syscall gives the call: the running kernel's own. A
// test built for another processor and run under qemu-user has other
// numbers for them (SYS_read is the emulated processor's), so each is
// taken from a thread of the test blocked in that call on a pipe (a read
// of an empty one, a write to a full one, a ppoll of one descriptor);
// empty when that thread never showed as blocked within ten seconds.
inline std::string kernelCallNumber(KernelCall which) {
  static std::string numbers[3];
  std::string& number = numbers[static_cast<int>(which)];
  if (!number.empty()) return number;
  int ends[2];
  if (::pipe(ends) != 0) return {};
  if (which == KernelCall::Write) {
    const int flags = ::fcntl(ends[1], F_GETFL);
    ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const char block[4096] = {};
    while (::write(ends[1], block, sizeof block) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, flags);
  }
  std::atomic<long> blockedThread{0};
  std::thread blocked([&] {
    blockedThread = ::syscall(SYS_gettid);
    char byte = 0;
    if (which == KernelCall::Read) {
      [[maybe_unused]] const ssize_t got = ::read(ends[0], &byte, 1);
    } else if (which == KernelCall::Write) {
      [[maybe_unused]] const ssize_t put = ::write(ends[1], &byte, 1);
    } else {
      pollfd readable{ends[0], POLLIN, 0};
      [[maybe_unused]] const int ready = ::ppoll(&readable, 1, nullptr, nullptr);
    }
  });
  const auto hex = [](long value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (number.empty() && std::chrono::steady_clock::now() < until) {
    if (blockedThread != 0) {
      std::ifstream in("/proc/self/task/" + std::to_string(blockedThread.load()) + "/syscall");
      std::string call;
      std::string first;
      std::string second;
      in >> call >> first >> second;
      const bool found = which == KernelCall::Read    ? first == hex(ends[0])
                         : which == KernelCall::Write ? first == hex(ends[1])
                                                      : second == "0x1";
      if (found) number = call;
    }
    if (number.empty()) std::this_thread::sleep_for(1ms);
  }
  // The blocked call let go: a byte to read, or room to write.
  if (which == KernelCall::Write) {
    char drained[65536];
    [[maybe_unused]] const ssize_t got = ::read(ends[0], drained, sizeof drained);
  } else {
    [[maybe_unused]] const ssize_t put = ::write(ends[1], "x", 1);
  }
  blocked.join();
  ::close(ends[0]);
  ::close(ends[1]);
  return number;
}

// Waits until the program's main thread is blocked reading its console
// input, which is where it sits at each prompt and in the chooser on a
// pipe: in a read of fd 0, or in the ppoll of one descriptor that it waits
// in first so that a stop signal cannot slip in before the read.
// /proc/PID/syscall names the call a blocked thread is in and its
// arguments.
inline testing::AssertionResult waitUntilReadingConsole(pid_t pid,
                                                        std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  const std::string readCall = kernelCallNumber(KernelCall::Read);
  const std::string pollCall = kernelCallNumber(KernelCall::Ppoll);
  if (readCall.empty())
    return testing::AssertionFailure() << "no number for a read in /proc/PID/syscall: a thread "
                                          "blocked reading a pipe never showed as in one";
  std::string last;
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string call;
    std::string firstArgument;
    std::string secondArgument;
    in >> call >> firstArgument >> secondArgument;
    last = call + " " + firstArgument + " " + secondArgument;
    if (call == readCall && firstArgument == "0x0") return testing::AssertionSuccess();
    if (call == pollCall && secondArgument == "0x1")
      return testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= until) {
      return testing::AssertionFailure()
             << "waited " << deadline.count() << " ms for process " << pid
             << " to block reading its console input (read on fd 0); /proc said \"" << last << "\"";
    }
    std::this_thread::sleep_for(1ms);
  }
}

// True when the process holds a descriptor open on the path.
inline bool holdsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
  }
  return false;
}

// Plays the HP-86B by hand: waits until the next line has come whole from
// the PC, checks it, then writes the answer. `seen` counts the bytes from
// the PC taken so far.
inline testing::AssertionResult answerLine(StandIn& hp, std::size_t& seen, std::string_view line,
                                           std::string_view answer) {
  const std::string expected = std::string(line) + "\n";
  if (!hp.waitBytesFromPc(seen + expected.size(), e2e::kDefaultDeadline)) {
    return testing::AssertionFailure()
           << "waited for \"" << e2e::visible(expected) << "\" from the PC; it sent \""
           << e2e::visible(hp.bytesFromPc()) << "\" in all";
  }
  const std::string got = hp.bytesFromPc().substr(seen, expected.size());
  if (got != expected) {
    return testing::AssertionFailure() << "expected \"" << e2e::visible(expected)
                                       << "\" from the PC, got \"" << e2e::visible(got) << "\"";
  }
  seen += expected.size();
  if (!hp.writeToPc(answer))
    return testing::AssertionFailure() << "the answer could not be written";
  return testing::AssertionSuccess();
}

// One run of a text-sending program against the stand-in, with its files in
// a folder of its own, which is also the program's working folder.
class TextRunTest : public e2e::ProgramTest {
 protected:
  // The stand-in, K1 pressed at once unless the test plays the HP-86B by hand.
  void makeStandIn(PeerBehaviour behaviour = {}, bool pressK1 = true) {
    ASSERT_NO_FATAL_FAILURE(makePeer(std::move(behaviour)));
    if (pressK1) {
      ASSERT_TRUE(peer_->start(PeerPlay::ReceiveText));
    }
  }

  std::unique_ptr<e2e::ProgramRun> second_;  // a second program on the same port
};

inline const char* kProgText = "abc\r\ndef";

}  // namespace text_e2e
