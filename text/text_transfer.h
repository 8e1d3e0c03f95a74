// Text files for the HP-86B: the survey (size, lines, 256-byte blocks) and
// the line-by-line send of menu entry 1.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class OpenFile;

// The chooser's patterns for a text to send (chooseFile).
inline constexpr std::string_view kTextFilePattern = "Text (*.txt)|*.txt|All files (*.*)|*.*";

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

// Why the HP-86B could not take name as the name of a text, in words for
// the line that refuses it: the name is one line of the sequence, so a line
// feed or carriage return in it would end it early and the rest would be
// taken for the counts (a NUL cannot reach the line at all). Nothing when
// the name can go.
std::optional<std::string> hpNameProblem(std::string_view name);
// The line that refuses such a name, with that problem; nothing is sent.
std::string hpNameRefusedLine(std::string_view problem);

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
// block count and the line count, then the lines of the file from its
// start, each acknowledged by the HP-86B; shown as show says. Lines of any
// length are sent as they are read, never held whole. Ends early when the
// link is lost (or its first wait reached its limit), or before anything is
// sent when the memory that the lines pass through cannot be had.
// The lines sent must be the ones announced: never more lines than the
// line count said, nor more line bytes than the survey counted. A file that
// changed after its survey ends as ChangedCut when the HP-86B is left
// waiting for more (the file came to its end early, or a line would have
// gone past the bytes announced: nothing of it is sent), or as
// ChangedComplete when every announced line went but the file did not match
// (it went on after the last one, or its lines held other byte counts).
enum class TextSendEnd { Sent, LinkLost, OutOfMemory, ChangedCut, ChangedComplete };
TextSendEnd sendTextSequence(OpenFile& file, const TextSurvey& survey, std::string_view hpName,
                             std::span<std::uint8_t> transferBuffer, const TextSendShow& show);
// The console line that closes a text send: "File sent!", the link-lost
// line, "Not enough memory, transfer stopped!", or for a file that changed
// the line that says so and what the HP-86B is left with.
std::string_view textSendEndLine(TextSendEnd end);

// Menu entry 1: open, survey, ask for the HP file name, send name, blocks,
// lines and every line, each acknowledged by the HP-86B.
void sendTextFile(std::string_view path, std::span<std::uint8_t> transferBuffer);
