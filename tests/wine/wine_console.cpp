// The console of the session's program, read and typed into through
// console_probe.exe, which attaches to it.
#include <thread>
#include <utility>

#include "e2e/support/command_run.h"
#include "wine/wine_session.h"
#include "wine/wine_session_inside.h"

namespace wine {

namespace {

using e2e::CommandResult;
using e2e::describe;
using e2e::runCommand;

// How Wine ends when it could not start a program, and how often the
// probe is started (the first time and two retries) before that counts.
constexpr int kWineCouldNotStartIt = 1;
constexpr int kProbeStarts = 3;

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = hex[i + k];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// The probe's screen dump: a "size" line, then one "row" line per row.
std::optional<ConsoleScreen> parseScreen(std::string_view dump) {
  ConsoleScreen screen;
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t stop = dump.find('\n', at);
    if (stop == std::string_view::npos) stop = dump.size();
    const std::vector<std::string> words = wordsOf(dump.substr(at, stop - at));
    at = stop + 1;
    if (words.empty()) continue;
    if (words[0] == "size" && words.size() == 8) {
      screen.columns = std::stoi(words[1]);
      screen.rows = std::stoi(words[2]);
      screen.cursorColumn = std::stoi(words[4]);
      screen.cursorRow = std::stoi(words[5]);
      const std::optional<std::string> attribute = bytesOfHex(words[7]);
      if (!attribute || attribute->size() != 1) return std::nullopt;
      screen.attribute = static_cast<std::uint8_t>((*attribute)[0]);
    } else if (words[0] == "row" && words.size() == 5) {
      std::optional<std::string> text = bytesOfHex(words[2]);
      std::optional<std::string> colours = bytesOfHex(words[3]);
      std::optional<std::string> characters = bytesOfHex(words[4]);
      if (!text || !colours || !characters || text->size() != colours->size()) {
        return std::nullopt;
      }
      screen.text.push_back(std::move(*text));
      screen.colours.push_back(std::move(*colours));
      screen.characters.push_back(std::move(*characters));
    } else {
      return std::nullopt;
    }
  }
  if (screen.rows == 0 || static_cast<int>(screen.text.size()) != screen.rows) return std::nullopt;
  return screen;
}

bool sameScreen(const ConsoleScreen& a, const ConsoleScreen& b) {
  return a.text == b.text && a.characters == b.characters && a.colours == b.colours &&
         a.cursorColumn == b.cursorColumn && a.cursorRow == b.cursorRow &&
         a.attribute == b.attribute;
}

}  // namespace

std::optional<ConsoleScreen::Place> ConsoleScreen::find(std::string_view bytes) const {
  for (std::size_t row = 0; row < text.size(); ++row) {
    const std::size_t column = text[row].find(bytes);
    if (column != std::string::npos) {
      return Place{static_cast<int>(row), static_cast<int>(column)};
    }
  }
  return std::nullopt;
}

std::string ConsoleScreen::rowText(int row) const {
  std::string line = text.at(static_cast<std::size_t>(row));
  const std::size_t last = line.find_last_not_of(' ');
  line.resize(last == std::string::npos ? 0 : last + 1);
  return line;
}

std::optional<std::string> WineSession::runProbe(const std::vector<std::string>& arguments) {
  if (!comPortIsSafe()) {
    fail("COM1 does not lead to the session's pseudo-terminal; the probe is not started");
    return std::nullopt;
  }
  std::vector<std::string> argv = {"wine", buildFolder_ + "/tests/console_probe.exe"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Under load Wine now and then fails to start the probe at all, and that
  // ends with exit code 1: a code the probe itself gives only for "pid"
  // (no such process), never once it has a process to attach to (0, 2, 3
  // or 4). Such a run typed nothing and read nothing, so that case alone is
  // retried, twice at the most; any other failure fails at once.
  const bool probeNeverExitsWithOne = arguments.empty() || arguments.front() != "pid";
  CommandResult result;
  for (int start = 1;; ++start) {
    result = runCommand(argv, 30s);
    const bool notStarted =
        probeNeverExitsWithOne && result.finished && result.status == kWineCouldNotStartIt;
    if (!notStarted || start == kProbeStarts) break;
    std::this_thread::sleep_for(kPollPause);
  }
  if (!result.finished || result.status != 0) {
    fail(describe(argv, result));
    return std::nullopt;
  }
  return result.output;
}

std::optional<ConsoleScreen> WineSession::readScreen() {
  const std::optional<std::string> dump = runProbe({"screen", windowsPid_});
  if (!dump) return std::nullopt;
  std::optional<ConsoleScreen> screen = parseScreen(*dump);
  if (!screen) fail("the probe's screen dump could not be read");
  return screen;
}

std::optional<std::string> WineSession::readTitle() {
  const std::optional<std::string> out = runProbe({"title", windowsPid_});
  if (!out) return std::nullopt;
  const std::vector<std::string> words = wordsOf(*out);
  if (words.empty() || words[0] != "title") {
    fail("the probe printed no title");
    return std::nullopt;
  }
  return bytesOfHex(words.size() > 1 ? words[1] : "");
}

std::optional<ConsoleScreen> WineSession::waitForText(std::string_view bytes,
                                                      std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::optional<ConsoleScreen> before;
  for (;;) {
    std::optional<ConsoleScreen> screen = readScreen();
    // The text alone could be read while the program is still printing the
    // lines after it; the same screen twice in a row says it has stopped.
    if (screen && before && screen->find(bytes) && sameScreen(*screen, *before)) return screen;
    before = screen;
    if (Clock::now() >= end) {
      std::string last;
      if (screen) {
        for (int row = 0; row < screen->rows; ++row) {
          if (!screen->rowText(row).empty()) last += "\n  " + screen->rowText(row);
        }
      }
      fail("the console did not show \"" + std::string(bytes) + "\" in time; it showed:" + last);
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

bool WineSession::typeIntoConsole(std::string_view bytes) {
  return runProbe({"type", windowsPid_, hexOf(bytes)}).has_value();
}

bool WineSession::pressCtrlC() { return runProbe({"ctrl-c", windowsPid_}).has_value(); }

bool WineSession::closeConsoleWindow() { return runProbe({"close", windowsPid_}).has_value(); }

}  // namespace wine
