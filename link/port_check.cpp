// The cable check: the port opened as a transfer opens it, its modem lines,
// and 256 bytes sent to see whether they come back, as they do through a
// loopback plug (TX joined to RX).
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "files/file_access.h"
#include "link/link_inside.h"
#include "link/port_check.h"
#include "link/serial_link.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kProbeSize = 256;
// The echo is read until it is whole, a read brings nothing, or this long
// has passed (a line that drips bytes slowly cannot hold the check).
constexpr std::chrono::seconds kEchoDeadline{4};
// Bytes from before the check are let go for at most this long.
constexpr std::chrono::seconds kSettleDeadline{1};
// What more may come after a whole echo is counted, up to this many.
constexpr std::size_t kMostExtraBytes = 4096;

std::string hexByte(std::uint8_t byte) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text = "0x";
  text.push_back(kDigits[byte >> 4]);
  text.push_back(kDigits[byte & 0x0F]);
  return text;
}

std::string onOff(bool on) { return on ? "on" : "off"; }

// The modem lines in one line, or why there are none to show. The port
// has been asked once, right after the open.
std::string modemLinesLine(const std::optional<ModemLines>& lines) {
  if (!lines) return "Modem lines: cannot be read on this port";
  std::string text = "Modem lines: CTS " + onOff(lines->cts) + ", DSR " + onOff(lines->dsr) +
                     ", DCD " + onOff(lines->dcd) + ", RI " + onOff(lines->ri);
  if (lines->rts && lines->dtr)
    text += " (from the other end); RTS " + onOff(*lines->rts) + ", DTR " + onOff(*lines->dtr) +
            " (from this computer)";
  return text;
}

// What came back against what went out, in plain words.
std::vector<std::string> echoVerdict(const std::string& sent, const std::string& got) {
  if (got.empty())
    return {
        "No echo: with a loopback plug this means a broken cable or adapter; with the HP-86B "
        "attached this is expected."};
  std::size_t first = 0;
  while (first < got.size() && first < sent.size() && got[first] == sent[first]) ++first;
  const std::string counts = decimalText(static_cast<std::int64_t>(sent.size())) + " bytes sent, " +
                             decimalText(static_cast<std::int64_t>(got.size())) + " came back";
  if (first == sent.size() && got.size() == sent.size())
    return {"Loopback OK: all " + decimalText(static_cast<std::int64_t>(sent.size())) +
            " bytes came back unchanged and in order."};
  if (first < got.size() && first < sent.size()) {
    return {"Echo changed: " + counts + "; the first difference is byte " +
                decimalText(static_cast<std::int64_t>(first)) + ": sent " +
                hexByte(static_cast<std::uint8_t>(sent[first])) + ", came back " +
                hexByte(static_cast<std::uint8_t>(got[first])) + ".",
            "Bytes that come back changed mostly mean a wrong speed or framing somewhere on "
            "the line (an adapter or a program not at 9600 8N1), or a bad contact."};
  }
  if (got.size() < sent.size()) {
    return {"Echo short: " + counts + ", unchanged as far as they go; the first missing is byte " +
                decimalText(static_cast<std::int64_t>(got.size())) + ".",
            "Bytes lost on the way mostly mean a bad contact or an adapter that drops them."};
  }
  return {"Echo with more: " + counts + "; the first " +
              decimalText(static_cast<std::int64_t>(sent.size())) +
              " are right, the rest came after them.",
          "Something else on the line sends as well (the HP-86B attached beside the plug?)."};
}

}  // namespace

PortCheck checkSerialPort(std::optional<std::string_view> portName) {
  PortCheck check;
  check.port = openSerialLink(portName);
  if (linkState() != LinkState::Open) return check;

  check.report +=
      "Settings: 9600 baud, 8 data bits, no parity, 1 stop bit; RTS raised; no flow control "
      "on CTS\n";
  check.report += modemLinesLine(linkModemLines()) + "\n";

  // Whatever the other end had already sent is not part of the echo: what
  // is queued goes, and so does what is still on its way in (a byte in
  // flight, or one the driver has not passed on yet), until a read under
  // the port's time-outs finds the line quiet. A line that keeps talking
  // cannot hold the check; its bytes then show in the verdict.
  std::array<std::uint8_t, 1> stale{};
  const auto settledBy = Clock::now() + kSettleDeadline;
  while (flushLinkInput(stale) && Clock::now() < settledBy && readLinkBytes(stale) == 1) {
  }

  std::string sent(kProbeSize, '\0');
  for (std::size_t value = 0; value < kProbeSize; ++value) sent[value] = static_cast<char>(value);
  check.report += "Sent the 256 byte values 0 to 255; listening for them to come back...\n";
  writeLinkBytes(bytesOf(sent));

  // Each read ends under the port's time-outs (serial_backend.h's
  // LinkTimeouts): soon after the last byte, or soon after it began with
  // nothing come; the deadline bounds the whole listen.
  std::string got(kProbeSize, '\0');
  std::size_t count = 0;
  const auto giveUpAt = Clock::now() + kEchoDeadline;
  while (count < kProbeSize && Clock::now() < giveUpAt && linkState() == LinkState::Open) {
    const std::size_t read = readLinkBytes(writableBytesOf(got).subspan(count));
    if (read == 0) break;
    count += read;
  }
  got.resize(count);
  // A whole echo: is anything more coming?
  if (count == kProbeSize) {
    std::uint8_t more = 0;
    while (got.size() < kProbeSize + kMostExtraBytes && linkState() == LinkState::Open &&
           readLinkBytes(std::span(&more, 1)) == 1)
      got.push_back(static_cast<char>(more));
  }

  const bool lost = linkState() == LinkState::Lost;
  closeSerialLink();
  if (lost) {
    check.report += "The port went away during the check (an adapter pulled out?).\n";
    return check;
  }
  for (const std::string& line : echoVerdict(sent, got)) check.report += line + "\n";
  return check;
}
