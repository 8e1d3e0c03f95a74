// Text files for the HP-86B: the survey (size, lines, 256-byte blocks) and
// the line-by-line send of menu entry 1.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

class OpenFile;

struct TextSurvey {
  std::int32_t totalSize = 0;  // bytes of all lines, line ends excluded
  std::int32_t lineCount = 0;
  std::int32_t blockCount = 0;  // totalSize + 6 per line, in whole 256-byte blocks
};

// The 256-byte blocks reckoned for totalSize bytes in lineCount lines.
std::int32_t textBlockCount(std::int32_t totalSize, std::int32_t lineCount);

// The survey of a file with these counts, worked out in 64 bits; nothing
// when a figure does not fit the HP-86B's signed 32-bit counts.
std::optional<TextSurvey> textSurveyFromCounts(std::uint64_t totalSize, std::uint64_t lineCount);

// Reads the open file from where it stands to its end (it is left there).
// Nothing when the file is too big for the HP-86B's counts.
std::optional<TextSurvey> surveyTextFile(OpenFile& file);

// What both programs print, after the "Parsing" line, for a file that
// surveyTextFile found too big; nothing is sent then.
inline constexpr std::string_view kFileTooBigLine = "File too big for the HP-86B!";

// The three labelled figure lines of hp86xfer.
void printTextSurvey(const TextSurvey& survey);

// What a text send shows as it goes. confirmations: each of the name, the
// block count and the line count confirmed on the console once the HP-86B
// took it, then "Sending lines...". started: called once the HP-86B has
// taken the name (the person there pressed the key). lineSent: after each
// acknowledged line, its number from 1 and the bytes sent so far, line
// feeds included.
struct TextSendShow {
  bool confirmations = true;
  std::function<void()> started;
  std::function<void(std::int64_t line, std::uint64_t bytesSent)> lineSent;
};

// hp86xfer's menu run: the confirmations, and one console line that counts
// the lines sent.
TextSendShow menuTextSendShow();

// The text sequence on the link once the HP file name is known: the name, the
// block count and the line count, then every line of the file from its
// start, each acknowledged by the HP-86B; shown as show says. Lines of any
// length are sent as they are read, never held whole. Ends early when the
// link is lost (or its first wait reached its limit), or before anything is
// sent when the memory that the lines pass through cannot be had.
enum class TextSendEnd { Sent, LinkLost, OutOfMemory };
TextSendEnd sendTextSequence(OpenFile& file, const TextSurvey& survey, std::string_view hpName,
                             std::span<std::uint8_t> transferBuffer, const TextSendShow& show);
// The console line that closes a text send: "File sent!", the link-lost
// line, or "Not enough memory, transfer stopped!".
std::string_view textSendEndLine(TextSendEnd end);

// Menu entry 1: open, survey, ask for the HP file name, send name, blocks,
// lines and every line, each acknowledged by the HP-86B.
void sendTextFile(std::string_view path, std::span<std::uint8_t> transferBuffer);
