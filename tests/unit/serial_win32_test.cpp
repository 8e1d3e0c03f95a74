// The Win32 port's own parts, with no driver: the settings written over
// whatever a port was left with, and how the calls of one read or write
// get through the errors a driver reports (a fake of ReadFile / WriteFile,
// GetLastError and ClearCommError), since Wine's serial layer never fails a
// call on a line error.
#include "link/serial_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------- settings

// The DCB's flag word, bit 0 (fBinary) to bit 14 (fAbortOnError) and the
// 17 spare bits above, read and written as the one 32-bit word it is; it
// follows DCBlength and BaudRate.
constexpr std::size_t kFlagsAt = 2 * sizeof(DWORD);

std::uint32_t flagWord(const DCB& settings) {
  std::uint32_t word = 0;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&settings) + kFlagsAt, sizeof word);
  return word;
}

void setFlagWord(DCB& settings, std::uint32_t word) {
  std::memcpy(reinterpret_cast<unsigned char*>(&settings) + kFlagsAt, &word, sizeof word);
}

struct SettingsCase {
  const char* name;
  // What the port was left with.
  std::uint32_t foundFlags;
  DWORD foundSpeed;
  BYTE foundByteSize;
  BYTE foundParity;
  BYTE foundStopBits;
  // The flag word written, worked out bit by bit from the found one.
  std::uint32_t writtenFlags;
};

void PrintTo(const SettingsCase& each, std::ostream* out) { *out << each.name; }

// Bits: 0 binary, 1 parity check, 2 CTS flow, 3 DSR flow, 4-5 DTR control,
// 6 DSR sensitivity, 7 continue after XOFF, 8 XON/XOFF out, 9 XON/XOFF in,
// 10 error character, 11 NUL stripping, 12-13 RTS control, 14 abort on
// error. Written: parity check on, RTS enabled (12 set, 13 clear); 2, 3, 6
// and 8 to 11 and 14 cleared; 0, 4-5, 7 and 15-31 kept.
const SettingsCase kSettingsCases[] = {
    // Binary, DTR and RTS enabled: a port no program has changed.
    {"FreshPort", 0x00001011, CBR_9600, 8, NOPARITY, ONESTOPBIT, 0x00001013},
    // A terminal's "mode COM1: xon=on" at 115200.
    {"XonXoffBothWays", 0x00001311, CBR_115200, 8, NOPARITY, ONESTOPBIT, 0x00001013},
    // A modem's: DSR flow, DSR sensitivity, DTR handshake (bit 5).
    {"DsrFlowAndDtrHandshake", 0x00001069, CBR_19200, 8, NOPARITY, ONESTOPBIT, 0x00001023},
    // CTS flow with RTS handshake (bit 13 alone), 7E1 at 2400.
    {"CtsFlowAndRtsHandshake", 0x00002005, CBR_2400, 7, EVENPARITY, ONESTOPBIT, 0x00001003},
    // RTS toggle (12 and 13), continue after XOFF, 8O2 at 1200.
    {"RtsToggle", 0x00003081, CBR_1200, 8, ODDPARITY, TWOSTOPBITS, 0x00001083},
    // Error character, NUL stripping, abort on error, 5 bits with 1.5 stops.
    {"ErrorCharNulStripAbort", 0x00004C01, CBR_110, 5, MARKPARITY, ONE5STOPBITS, 0x00001003},
    {"EveryFlagOn", 0xFFFFFFFF, CBR_256000, 6, SPACEPARITY, TWOSTOPBITS, 0xFFFF90B3},
    {"EveryFlagOff", 0x00000000, CBR_9600, 8, NOPARITY, ONESTOPBIT, 0x00001002},
};

class TransferSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(TransferSettings, SetWhatATransferNeedsAndKeepTheRest) {
  const SettingsCase& each = GetParam();
  // Every byte of the record distinct, so that a field written by mistake
  // shows in the comparison below.
  DCB found;
  auto* bytes = reinterpret_cast<unsigned char*>(&found);
  for (std::size_t i = 0; i < sizeof found; ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);
  found.DCBlength = sizeof found;
  found.BaudRate = each.foundSpeed;
  setFlagWord(found, each.foundFlags);
  found.ByteSize = each.foundByteSize;
  found.Parity = each.foundParity;
  found.StopBits = each.foundStopBits;

  DCB written = transferSettings(found);

  EXPECT_EQ(written.BaudRate, DWORD{9600});
  EXPECT_EQ(written.ByteSize, BYTE{8});
  EXPECT_EQ(written.Parity, BYTE{0});
  EXPECT_EQ(written.StopBits, BYTE{0});
  EXPECT_EQ(flagWord(written), each.writtenFlags)
      << std::hex << "flags 0x" << flagWord(written) << " written for 0x" << each.foundFlags;
  // Everything else as the port had it: the limits, the characters, the
  // reserved words.
  written.BaudRate = found.BaudRate;
  setFlagWord(written, each.foundFlags);
  written.ByteSize = found.ByteSize;
  written.Parity = found.Parity;
  written.StopBits = found.StopBits;
  EXPECT_EQ(std::memcmp(&written, &found, sizeof found), 0)
      << "a field beyond speed, framing and flags was changed";
}

INSTANTIATE_TEST_SUITE_P(LeftBehind, TransferSettings, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase>& each) {
                           return std::string(each.param.name);
                         });

// ------------------------------------------------------------- line errors

// The calls a transfer asked the driver for: (at, count) each.
using Calls = std::vector<std::pair<std::size_t, std::size_t>>;

// The fake driver: each call takes the next answer of the script, filling
// the bytes it says it moved; a script that has run out answers every
// further call the same as its last answer (its "for ever").
struct FakeDriver {
  std::vector<PortCallEnd> answers;
  std::vector<bool> clears;  // ClearCommError's results in turn; then true
  std::vector<int> filled;   // how many calls put a byte at each place
  Calls calls;
  std::size_t clearsMade = 0;

  // A guard that turns a spinning loop into a failed test instead of a
  // hang: past this many calls every call says the device has gone.
  static constexpr std::size_t kRunaway = 10'000;

  PortCallEnd call(std::size_t at, std::size_t count) {
    calls.emplace_back(at, count);
    if (calls.size() > kRunaway) return PortCallEnd{false, 0, ERROR_DEVICE_REMOVED};
    const std::size_t turn = std::min(calls.size(), answers.size()) - 1;
    PortCallEnd end = answers[turn];
    for (DWORD i = 0; i < end.count && i < count; ++i) ++filled.at(at + i);
    return end;
  }
  bool clear() {
    const bool result = clearsMade < clears.size() ? clears[clearsMade] : true;
    ++clearsMade;
    return result;
  }

  NativeTransfer transfer(std::size_t size, std::size_t first, std::size_t largest) {
    filled.assign(size, 0);
    return transferInCalls(
        size, first, largest, [this](std::size_t at, std::size_t count) { return call(at, count); },
        [this] { return clear(); });
  }
};

constexpr PortCallEnd done(DWORD count) { return PortCallEnd{true, count, 0}; }
constexpr PortCallEnd aborted(DWORD count = 0) {
  return PortCallEnd{false, count, ERROR_OPERATION_ABORTED};
}
constexpr PortCallEnd failed(DWORD error) { return PortCallEnd{false, 0, error}; }

std::vector<PortCallEnd> failuresThenByte(int failures) {
  std::vector<PortCallEnd> answers(static_cast<std::size_t>(failures), aborted());
  answers.push_back(done(1));
  return answers;
}

// The same one-byte call at offset 0, made this many times.
Calls repeatedCall(int times) { return Calls(static_cast<std::size_t>(times), {0, 1}); }

// One-byte calls that each fail once and then move their byte.
std::vector<PortCallEnd> eachCallFailingOnce(int bytes) {
  std::vector<PortCallEnd> answers;
  for (int i = 0; i < bytes; ++i) {
    answers.push_back(aborted());
    answers.push_back(done(1));
  }
  return answers;
}
Calls eachCallTwice(int bytes) {
  Calls calls;
  for (std::size_t at = 0; at < static_cast<std::size_t>(bytes); ++at) {
    calls.emplace_back(at, 1);
    calls.emplace_back(at, 1);
  }
  return calls;
}

struct LineErrorCase {
  const char* name;
  std::size_t size;
  std::size_t first;
  std::size_t largest;
  std::vector<PortCallEnd> answers;
  std::vector<bool> clears;
  // What the transfer came to.
  std::size_t count;
  bool lost;
  Calls calls;
  std::size_t clearsMade;
};

void PrintTo(const LineErrorCase& each, std::ostream* out) { *out << each.name; }

// A row: the transfer (size, first and largest call), the driver's script
// (its answers, ClearCommError's results), what it came to (count, lost),
// the calls asked for, the clears made.
LineErrorCase row(const char* name, std::size_t size, std::size_t first, std::size_t largest,
                  std::vector<PortCallEnd> answers, std::vector<bool> clears, std::size_t count,
                  bool lost, Calls calls, std::size_t clearsMade) {
  return LineErrorCase{name,
                       size,
                       first,
                       largest,
                       std::move(answers),
                       std::move(clears),
                       count,
                       lost,
                       std::move(calls),
                       clearsMade};
}

const LineErrorCase kLineErrorCases[] = {
    row("AbortedReadClearedThenItsByte", 1, 1, 1000, {aborted(), done(1)}, {}, 1, false,
        {{0, 1}, {0, 1}}, 1),
    // The call that failed had moved 20 bytes: the next one asks for the
    // other 30, from where they go.
    row("FramingErrorMidRowTheRestAfterTheClear", 50, 50, 50, {aborted(20), done(30)}, {}, 50,
        false, {{0, 50}, {20, 30}}, 1),
    // Any error but a gone device is a line error (a parity error comes
    // back as ERROR_IO_DEVICE on some drivers).
    row("OtherDriverErrorClearedToo", 4, 4, 4, {failed(ERROR_IO_DEVICE), done(4)}, {}, 4, false,
        {{0, 4}, {0, 4}}, 1),
    row("DeviceGoneLostAtOnceWithoutAClear", 1, 1, 1, {failed(ERROR_DEVICE_REMOVED)}, {}, 0, true,
        {{0, 1}}, 0),
    row("BadCommandInTheSecondCallLostAtOnce", 8, 3, 5, {done(3), failed(ERROR_BAD_COMMAND)}, {}, 3,
        true, {{0, 3}, {3, 5}}, 0),
    row("ClearThatFailsLosesTheLink", 1, 1, 1, {aborted()}, {false}, 0, true, {{0, 1}}, 1),
    // A read whose time-out passes with nothing come is no failure: the
    // wait goes on outside.
    row("TimeOutWithNothingIsNoError", 1, 1, 1, {done(0)}, {}, 0, false, {{0, 1}}, 0),
    // A short call after the first one-byte call ends the transfer.
    row("ShortRowAfterItsFirstByte", 50, 1, 1000, {done(1), done(29)}, {}, 30, false,
        {{0, 1}, {1, 49}}, 0),
    // One failure fewer than a lost link needs, then the byte.
    row("FailuresShortOfTheLimitStillGoOn", 1, 1, 1, failuresThenByte(kFailedCallsInARow - 1), {},
        1, false, repeatedCall(kFailedCallsInARow), kFailedCallsInARow - 1),
    // Failures that each come after a call that moved a byte do not add up.
    row("FailuresBetweenProgressDoNotAddUp", 6, 1, 1, eachCallFailingOnce(6), {}, 6, false,
        eachCallTwice(6), 6),
};

class LineErrors : public testing::TestWithParam<LineErrorCase> {};

TEST_P(LineErrors, AreClearedAndTheCallMadeAgain) {
  const LineErrorCase& each = GetParam();
  FakeDriver driver;
  driver.answers = each.answers;
  driver.clears = each.clears;
  const NativeTransfer end = driver.transfer(each.size, each.first, each.largest);
  EXPECT_EQ(end.count, each.count);
  EXPECT_EQ(end.lost, each.lost);
  EXPECT_EQ(driver.calls, each.calls);
  EXPECT_EQ(driver.clearsMade, each.clearsMade);
  // Each byte moved by one call, none twice, and none beyond the count.
  for (std::size_t i = 0; i < each.size; ++i) {
    EXPECT_EQ(driver.filled[i], i < each.count ? 1 : 0) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, LineErrors, testing::ValuesIn(kLineErrorCases),
                         [](const testing::TestParamInfo<LineErrorCase>& each) {
                           return std::string(each.param.name);
                         });

// A driver that aborts on a line error fails every call until the error is
// cleared; one that keeps failing after each clear must lose the link
// after a few calls, each failure cleared, rather than spin (the fake
// stops a runaway loop after FakeDriver::kRunaway calls).
TEST(LineErrors, ACallThatKeepsFailingLosesTheLinkInsteadOfSpinning) {
  for (const PortCallEnd forever : {aborted(), failed(ERROR_IO_DEVICE)}) {
    SCOPED_TRACE(forever.error);
    FakeDriver driver;
    driver.answers = {forever};
    const NativeTransfer end = driver.transfer(1, 1, 1);
    EXPECT_TRUE(end.lost);
    EXPECT_EQ(end.count, 0u);
    EXPECT_EQ(driver.calls, repeatedCall(kFailedCallsInARow));
    EXPECT_EQ(driver.clearsMade, driver.calls.size()) << "a failure left uncleared";
  }
}

}  // namespace
