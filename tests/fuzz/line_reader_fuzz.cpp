// The line reader against a model of the four line ends, on whole files of
// any content: the refill boundary at 4096 bytes must not show in the lines,
// and a rewound file must read the same again. Run with -max_len=20000.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_access.h"
#include "fuzz_support.h"

namespace {

// Lines end at LF, CR LF, a CR alone or NUL; bytes after the last line end
// make one more line, and nothing after it makes none.
std::vector<std::string> modelLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find_first_of(std::string_view("\0\n\r", 3), start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

// Reads lines the way the survey and the send do, each after an
// atEndOfFile that said no; stops after at most `limit` lines.
std::vector<std::string> readLines(OpenFile& file, std::size_t limit, const char* pass) {
  std::vector<std::string> lines;
  while (lines.size() < limit) {
    const bool atEnd = atEndOfFile(file);
    FUZZ_CHECK(atEndOfFile(file) == atEnd,
               std::string(pass) + ": atEndOfFile gave two answers in a row after line " +
                   std::to_string(lines.size()));
    if (atEnd) break;
    lines.push_back(readFileLine(file));
  }
  return lines;
}

void compareLines(const std::vector<std::string>& read, const std::vector<std::string>& expected,
                  std::size_t count, const char* pass) {
  FUZZ_CHECK(read.size() == count, std::string(pass) + ": read " + std::to_string(read.size()) +
                                       " lines, expected " + std::to_string(count));
  for (std::size_t i = 0; i < count; ++i) {
    FUZZ_CHECK(read[i] == expected[i], std::string(pass) + ": line " + std::to_string(i) + " is " +
                                           visibleBytes(read[i]) + ", expected " +
                                           visibleBytes(expected[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzScratchFolder() + "/lines.txt";
  writeWholeFile(path, data, size);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = modelLines(bytes);

  OpenFilePtr file = openFileForReading(path);
  FUZZ_CHECK(file != nullptr, "openFileForReading failed on " + path);

  // First pass: the whole file, then the end stays the end.
  compareLines(readLines(*file, expected.size() + 1, "first pass"), expected, expected.size(),
               "first pass");
  FUZZ_CHECK(atEndOfFile(*file) && atEndOfFile(*file), "first pass: the end did not stay the end");
  FUZZ_CHECK(readFileLine(*file).empty(), "readFileLine at the end gave a line");
  FUZZ_CHECK(atEndOfFile(*file), "readFileLine at the end moved off it");

  // A rewind from the end reads the same lines again; one from the middle
  // (part of the read-ahead still unread) starts over from the first byte.
  rewindFile(*file);
  const std::size_t half = expected.size() / 2;
  compareLines(readLines(*file, half, "second pass"), expected, half, "second pass");
  rewindFile(*file);
  compareLines(readLines(*file, expected.size() + 1, "third pass"), expected, expected.size(),
               "third pass");
  FUZZ_CHECK(atEndOfFile(*file), "third pass: not at the end after the last line");
  return 0;
}
