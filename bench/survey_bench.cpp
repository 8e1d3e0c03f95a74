// The survey of a large text file against `wc -l` on the same file, both
// with the file in the page cache. Prints the median of each and the median
// of the per-round ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/file_access.h"
#include "text/text_transfer.h"

extern char** environ;

namespace {

constexpr std::size_t kFileSize = 64u * 1024u * 1024u;
constexpr std::size_t kLineSize = 40;  // 39 letters and LF
constexpr int kRounds = 7;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool writeLinesFile(const std::string& path) {
  std::string line(kLineSize - 1, 'x');
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  line.push_back('\n');
  std::string block;
  for (std::size_t i = 0; i < 1024; ++i) block += line;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t written = 0; written + block.size() <= kFileSize; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return out.good();
}

// One survey as the text send makes it: open, survey, close.
double timeSurvey(const std::string& path, TextSurvey& survey) {
  const Clock::time_point start = Clock::now();
  OpenFilePtr file = openFileForReading(path);
  if (!file) return -1.0;
  survey = surveyTextFile(*file).value_or(TextSurvey{});
  file.reset();
  return secondsSince(start);
}

// One run of `wc -l path`, from spawning it to its exit, output discarded.
double timeWordCount(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "wc";
  std::string option = "-l";
  std::string file = path;
  char* arguments[] = {program.data(), option.data(), file.data(), nullptr};
  const Clock::time_point start = Clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "wc", &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1.0;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  const double seconds = secondsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const std::string path =
      (std::filesystem::temp_directory_path() / "hp86_survey_bench.txt").string();
  if (!writeLinesFile(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }

  // One untimed pass of each brings the file into the page cache.
  TextSurvey survey;
  timeSurvey(path, survey);
  timeWordCount(path);

  std::vector<double> surveys;
  std::vector<double> counts;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double surveySeconds = timeSurvey(path, survey);
    const double countSeconds = timeWordCount(path);
    if (surveySeconds < 0.0 || countSeconds < 0.0) {
      std::fprintf(stderr, "round %d failed (survey or wc could not run)\n", round + 1);
      std::filesystem::remove(path);
      return 1;
    }
    surveys.push_back(surveySeconds);
    counts.push_back(countSeconds);
    ratios.push_back(surveySeconds / countSeconds);
  }
  std::filesystem::remove(path);

  std::printf("file: %zu bytes, %d lines of %zu bytes, %d blocks\n", kFileSize, survey.lineCount,
              kLineSize, survey.blockCount);
  std::printf("surveyTextFile median: %.2f ms\n", median(surveys) * 1000.0);
  std::printf("wc -l median:          %.2f ms\n", median(counts) * 1000.0);
  std::printf("median ratio:          %.2f (target at most 2.5)\n", median(ratios));
  return 0;
}
