// Outside commands for the tests (Wine and its server, xdotool, the image
// tools, cpack, dpkg, unzip): run to their end or to a deadline, whichever
// comes first, with everything they write gathered. Each command leads a
// process group of its own, and a deadline kills the whole group, so that
// nothing it started outlives the test. POSIX only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

struct CommandResult {
  bool finished = false;  // false: killed at the deadline, or not started
  int status = -1;        // the exit code once finished
  std::string output;     // its standard output (and its errors, when merged)
  std::string errors;     // its standard error, when kept apart
  bool succeeded() const { return finished && status == 0; }
};

enum class ErrorStream { Apart, Merged };

// Runs argv[0] (looked up in PATH) with its input on /dev/null. The end of
// a command is its exit, not the end of its output: Wine leaves its server
// running, and that holds on to the pipes.
CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         ErrorStream errors = ErrorStream::Apart);
// A command line for sh -c, its errors merged into its output.
CommandResult runShell(const std::string& commandLine, std::chrono::milliseconds limit = 120s);

// The text in single quotes for sh, any quote in it escaped.
std::string shellQuoted(const std::string& text);
// The command and how it ended, for failure messages.
std::string describe(const std::vector<std::string>& argv, const CommandResult& result);

}  // namespace e2e
