// The session's X display (Xvfb) and the windows found and typed into
// through xdotool: the file chooser and the message boxes are real windows.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "e2e/support/command_run.h"
#include "wine/wine_session.h"
#include "wine/wine_session_inside.h"

namespace wine {

namespace {

// Escapes the title for xdotool's regular expression and anchors it, so
// that "Save image as..." finds only that window.
std::string exactTitlePattern(std::string_view title) {
  std::string pattern = "^";
  for (char c : title) {
    if (std::strchr(".^$*+?()[]{}|\\", c) != nullptr) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('$');
  return pattern;
}

}  // namespace

using e2e::CommandResult;
using e2e::describe;
using e2e::runCommand;

bool WineSession::startDisplay() {
  int ready[2];
  if (pipe(ready) != 0) return fail("no pipe for Xvfb");
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(nothing, 1);
    dup2(nothing, 2);
    const std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  if (child < 0) {
    close(ready[0]);
    return fail("cannot start Xvfb");
  }
  xvfb_ = child;

  // Xvfb writes the display number it took once it accepts clients.
  std::string number;
  const auto end = Clock::now() + 30s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd fd{ready[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(ready[0]);
  if (number.empty()) return fail("Xvfb gave no display number within 30 s");
  display_ = ":" + number;
  savedEnvironment_.emplace_back("DISPLAY", environment("DISPLAY"));
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

bool WineSession::runXdotool(const std::vector<std::string>& arguments, std::string* out) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const CommandResult result = runCommand(argv, 20s);
  if (out != nullptr) *out = result.output;
  if (!result.finished || result.status != 0) return fail(describe(argv, result));
  return true;
}

std::optional<std::string> WineSession::waitForWindow(std::string_view title,
                                                      std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    std::string out;
    // xdotool search exits 1 when nothing matches yet.
    runXdotool({"search", "--onlyvisible", "--name", exactTitlePattern(title)}, &out);
    const std::vector<std::string> ids = wordsOf(out);
    if (!ids.empty()) return ids.front();
    if (Clock::now() >= end) {
      fail("no window titled \"" + std::string(title) + "\" appeared in time");
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

std::optional<std::vector<std::string>> WineSession::waitForWindowsOf(
    std::string_view exeName, std::size_t count, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    std::string out;
    runXdotool({"search", "--onlyvisible", "--class", exactTitlePattern(exeName)}, &out);
    const std::vector<std::string> ids = wordsOf(out);
    if (ids.size() == count) return ids;
    if (Clock::now() >= end) {
      fail(std::to_string(ids.size()) + " windows of " + std::string(exeName) + " instead of " +
           std::to_string(count));
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

bool WineSession::waitForWindowGone(std::string_view title, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    std::string out;
    runXdotool({"search", "--onlyvisible", "--name", exactTitlePattern(title)}, &out);
    if (wordsOf(out).empty()) return true;
    if (Clock::now() >= end) {
      return fail("the window titled \"" + std::string(title) + "\" was still there");
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

// There is no window manager on the display, so focus is set directly and
// the keys go through XTEST to the focused window, as typed keys would.
bool WineSession::typeIntoWindow(const std::string& window, std::string_view text) {
  return runXdotool({"windowfocus", "--sync", window}) &&
         runXdotool({"type", "--delay", "30", "--", std::string(text)});
}

bool WineSession::pressKeyInWindow(const std::string& window, std::string_view key) {
  return runXdotool({"windowfocus", "--sync", window}) &&
         runXdotool({"key", "--", std::string(key)});
}

}  // namespace wine
