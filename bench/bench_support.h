// What the benchmarks share: running a program as a whole process with its
// standard input from a file and its output discarded, its processor time
// and peak memory from wait4, and medians.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

struct ProcessRun {
  bool ok = false;         // started, and exited with code 0
  double seconds = 0.0;    // from the spawn to the exit
  double processor = 0.0;  // user + system time of the process
  long peakKiB = 0;        // its peak resident memory
};

inline double secondsOf(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs arguments[0] (looked up on PATH) with stdin from inputPath (or
// /dev/null), stdout and stderr to /dev/null, and extra NAME=VALUE
// settings added to the environment.
inline ProcessRun runProcess(std::vector<std::string> arguments, const std::string& inputPath = {},
                             const std::vector<std::string>& settings = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.empty() ? "/dev/null" : inputPath.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(settings);
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  ProcessRun run;
  const auto start = Clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.processor = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

inline bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// The program built here, or the one of that name in the folder that
// HP86_BENCH_PROGRAMS names (to measure another build, an older one say).
inline std::string program(const char* builtHere) {
  const char* other = std::getenv("HP86_BENCH_PROGRAMS");
  if (other == nullptr || *other == '\0') return builtHere;
  return (std::filesystem::path(other) / std::filesystem::path(builtHere).filename()).string();
}

}  // namespace bench
