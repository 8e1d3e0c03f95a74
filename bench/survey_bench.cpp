// The survey of a large text against `wc -l` and against the floor of the
// 4096-byte read rule (a plain loop of 4096-byte reads, read_loop), all
// three whole processes on the same file in the page cache: the survey is
// hp86textsend with no port, which opens the file, surveys it, prints the
// figures and ends. On 64 MiB and on 1 GiB of 40-byte lines; the runs
// alternate, and each comparison is the median of the ratios in a round.
//
//   survey_bench [ROUNDS]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLineSize = 40;  // 39 letters and LF

bool writeLinesFile(const fs::path& path, std::uint64_t size) {
  std::string line(kLineSize - 1, 'x');
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  line.push_back('\n');
  std::string block;
  for (std::size_t i = 0; i < 1024; ++i) block += line;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t written = 0; written + block.size() <= size; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const fs::path folder = fs::temp_directory_path() / ("hp86_survey_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path text = folder / "lines.txt";
  const fs::path answers = folder / "answers.txt";
  bench::writeFile(answers, text.string() + "\n\n");
  // A port that cannot open: the run ends after the figures.
  const std::vector<std::string> noPort = {"HP86_COM1=" + (folder / "no-port").string()};

  for (const std::uint64_t size : {64ull << 20, 1ull << 30}) {
    if (!writeLinesFile(text, size)) {
      std::fprintf(stderr, "cannot write %s\n", text.c_str());
      return 1;
    }
    auto survey = [&] {
      return bench::runProcess({bench::program(HP86TEXTSEND_PATH)}, answers.string(), noPort);
    };
    auto wordCount = [&] { return bench::runProcess({"wc", "-l", text.string()}); };
    auto readLoop = [&] { return bench::runProcess({READ_LOOP_PATH, text.string()}); };
    // One untimed run of each brings the file into the page cache.
    survey();
    wordCount();
    readLoop();

    std::vector<double> surveys, counts, reads, overCount, overRead;
    for (int round = 0; round < rounds; ++round) {
      const bench::ProcessRun s = survey();
      const bench::ProcessRun w = wordCount();
      const bench::ProcessRun r = readLoop();
      if (!s.ok || !w.ok || !r.ok) {
        std::fprintf(stderr, "round %d failed (a program could not run)\n", round + 1);
        fs::remove_all(folder);
        return 1;
      }
      surveys.push_back(s.seconds);
      counts.push_back(w.seconds);
      reads.push_back(r.seconds);
      overCount.push_back(s.seconds / w.seconds);
      overRead.push_back(s.seconds / r.seconds);
    }
    std::printf("%llu MiB of %zu-byte lines, %d rounds, whole processes (medians):\n",
                static_cast<unsigned long long>(size >> 20), kLineSize, rounds);
    std::printf("  survey (hp86textsend)   %8.2f ms\n", bench::median(surveys) * 1e3);
    std::printf("  wc -l                   %8.2f ms\n", bench::median(counts) * 1e3);
    std::printf("  4096-byte read loop     %8.2f ms\n", bench::median(reads) * 1e3);
    std::printf("  survey / wc -l          %8.2f\n", bench::median(overCount));
    std::printf("  survey / read loop      %8.2f (target <= 1.3 on 1 GiB)\n",
                bench::median(overRead));
  }
  fs::remove_all(folder);
  return 0;
}
