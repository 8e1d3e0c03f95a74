/*
 * Runs an outside program with a time limit and collects what it prints. The command is forked
 * into a process group of its own, with its output on pipes that a poll loop drains while it
 * watches for the exit and the deadline. Draining during the run matters: a child that fills a
 * pipe nobody reads would block until the limit. Shell command lines take the same path through
 * sh, with standard error merged into the output.
 */
#include "e2e/support/command_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

void closeBoth(int (&ends)[2]) {
  close(ends[0]);
  close(ends[1]);
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         ErrorStream errors) {
  CommandResult result;
  if (argv.empty()) return result;
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    closeBoth(outPipe);
    return result;
  }
  // Built before the fork, so the child allocates nothing; the pointers borrow argv's strings.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    dup2(outPipe[1], 1);
    dup2(errors == ErrorStream::Merged ? outPipe[1] : errPipe[1], 2);
    execvp(args[0], args.data());
    // A program that cannot be executed thus counts as finished, with status 127.
    _exit(127);
  }
  // While the parent held a write end, its reads would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (child < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  // Also here, so that a deadline that comes before the child ran its own
  // setpgid still finds the group.
  setpgid(child, child);

  const auto end = Clock::now() + limit;
  std::array<pollfd, 2> fds{pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int status = 0;
  bool exited = false;
  bool late = false;
  for (;;) {
    // Once reaped, the child is not waited for again, which keeps its status.
    exited = exited || waitpid(child, &status, WNOHANG) == child;
    // Once it has exited, only what is already in the pipes is taken.
    const int pause = exited ? 0 : 20;
    const int ready = poll(fds.data(), fds.size(), pause);
    bool gotSome = false;
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        gotSome = true;
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, and the closing loop below does too.
        fds[i].fd = -1;
      }
    }
    if (exited && !gotSome) break;
    if (!exited && Clock::now() >= end) {
      late = true;
      // The negative id signals the whole group, so what a shell started dies with it.
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // Death by a signal also leaves the result unfinished.
  if (!late && WIFEXITED(status)) {
    result.finished = true;
    result.status = WEXITSTATUS(status);
  }
  return result;
}

CommandResult runShell(const std::string& commandLine, std::chrono::milliseconds limit) {
  return runCommand({"sh", "-c", commandLine}, limit, ErrorStream::Merged);
}

// A quote inside closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string describe(const std::vector<std::string>& argv, const CommandResult& result) {
  std::string text;
  for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
  if (!result.finished) return text + ": did not finish in time (or could not start)";
  text += ": exit " + std::to_string(result.status);
  if (!result.errors.empty()) text += ", stderr: " + result.errors;
  return text;
}

}  // namespace e2e
