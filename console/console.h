// Console services: plain and coloured output, line input, the file chooser
// and the close event. The run's texts come from the caller; the only texts
// decided here are the chooser's own (its key help and notices) and the
// progress line. Texts are 8-bit bytes passed through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Makes the process safe to run before anything is opened; the first call
// of both programs. On POSIX: standard descriptors that are not open are
// opened on /dev/null, so that no file or port can become the console; a
// console reader that goes away (SIGPIPE) and a file size limit (SIGXFSZ)
// become failed writes instead of ending the run.
void prepareProcess();

enum class AnswerStream { Output, Errors };
// The text of an answer given instead of a run (--help, --version, the port
// list, a wrong command line), before openConsole and in its place: to the
// standard output or error the program was started with, unchanged on
// POSIX. Windows: to the console of the command prompt that started the
// program (or the file or pipe it was redirected to), lines ended in CR LF;
// started from no console, a console window of its own shows the text
// until Enter is pressed.
// A drawing, when given, follows the text where the text lands on a console
// that can show Unicode (as unicodeColumns says): its lines for that
// console's width, in UTF-8. A file or a pipe gets the text alone.
using UnicodeDrawing = std::function<std::vector<std::string>(std::size_t columns)>;
void printCommandAnswer(std::string_view text, AnswerStream where,
                        const UnicodeDrawing& drawing = {});

// The layout of the programs' --help texts: one entry a line, "  " and its
// left part, then its explanation's lines (split at "\n") from kHelpColumn
// on, with a space at least between them.
inline constexpr std::size_t kHelpColumn = 18;
// What becomes of a left part too long for a space before the column: a
// line of its own, the explanation under it, or the space and the
// explanation after it.
enum class LongHelpLeft { OwnLine, SameLine };
void appendHelpLines(std::string& text, std::string_view left, std::string_view help,
                     LongHelpLeft longLeft = LongHelpLeft::OwnLine);
// An option's left part: "-h, --help", "--port NAME".
std::string optionHelpLeft(std::string_view shortName, std::string_view name,
                           std::string_view valueName);

// Opens the console (on Windows a console window of the program's own) and
// from then on takes stop requests (console/stop_request.h): Ctrl+C, the
// terminal hanging up, the window closed. Call once, before any other
// operation here.
void openConsole();

// The console of a command, in place of openConsole: the output and error
// streams the program was started with, where lines end in "\n" on POSIX
// (Windows: the redirected handles, else the console of the command prompt
// that started it, else a console window of its own; lines end in CR LF).
// Nothing is ever read from the input. Stop requests are taken as by
// openConsole.
void openCommandConsole();

// The end of a command's run on its console: a console window the command
// had to open for itself (Windows, started from a window, say with files
// dropped on the program) says "ENTER to close..." and waits for Enter, so
// that its lines are read before it goes. Anywhere else nothing.
void endCommandConsole();

// The text and a line end, in one write, on the error stream of a command
// (on the console itself after openConsole).
void printErrorLine(std::string_view text);
// Whether the error stream is one a user watches.
bool errorsAreTerminal();

void setConsoleTitle(std::string_view title);

// Texts end at their first NUL: printText, printLine and setConsoleTitle
// write nothing from it on.

// The two streams a line can go to: printText and printLine write to the
// output unless told otherwise, printErrorLine and a command's error
// answers to the errors.
enum class ConsoleStream { Output, Errors };

// Colour numbers 0-15 (bit 0 blue, 1 green, 2 red, 3 bright), for what is
// written to the stream from now on. A number above 15 changes nothing.
void setConsoleColour(int foreground, int background, ConsoleStream stream = ConsoleStream::Output);
// The console's own colours, as they were before the program set any, put
// back: at the end of every run and every stop, so that a terminal's theme
// outlives the program's grey on black.
void restoreConsoleColours();

// The colours the programs use, by those numbers.
inline constexpr int kBlack = 0;
inline constexpr int kGreen = 2;
inline constexpr int kGrey = 7;
inline constexpr int kBrightCyan = 11;
inline constexpr int kBrightWhite = 15;

// Whether the console output is one a user watches (a terminal, a console
// window) rather than a pipe or a file: lines meant only for a waiting user
// go there alone.
bool consoleIsTerminal(ConsoleStream stream = ConsoleStream::Output);

// Where a command shows what the person at the computer must see while it
// runs (the key to press, the count, the reminder of the key): the output
// while it is a terminal or console window; else the errors while they are
// one, so that with the output in a file or a pipe the person still sees
// them and the file gets only the results; else the output.
ConsoleStream personStream();

// A line only for the person watching (a reminder while they wait): on
// personStream() while it is a terminal or console window, nowhere
// otherwise, since in a file or a pipe it helps nobody.
void printPersonLine(std::string_view text);

// How many columns the console output shows in a line, asked anew at each
// call so that a window made narrower is seen at once; nothing when the
// output is no terminal or console window, or does not say.
std::optional<std::size_t> consoleColumns(ConsoleStream stream = ConsoleStream::Output);

// How many columns the console output shows in a line when it can show
// Unicode text beyond the program's own characters: a terminal of a type
// that takes sequences in a UTF-8 locale (80 when it does not say its
// width), or a console window. Nothing for a pipe, a file, a terminal with
// TERM dumb or unset, or one in an 8-bit locale.
std::optional<std::size_t> unicodeColumns();

// Lines of UTF-8 text on the console output as the characters they stand
// for, each with its line end, in one write.
void printUnicodeLines(std::span<const std::string> lines);

// One platform write of the text, nothing added, nothing buffered.
void printText(std::string_view text, ConsoleStream stream = ConsoleStream::Output);
// The text followed by CR LF, in one write.
void printLine(std::string_view text, ConsoleStream stream = ConsoleStream::Output);

// Where bytes that are not the program's own come from.
enum class TextSource {
  FileName,   // a file's name, as the chooser or the user gave it
  FileBytes,  // bytes read from a file or received from the HP-86B
};

// Bytes from outside the program made safe to mix into a text for the
// stream it is to go to (the output for printText or printLine, the errors
// for printErrorLine and error answers): the one rule for every name, value
// and byte from outside. Where that stream is a terminal their control
// bytes show instead of acting (the glyphs of a code page 437 console on a
// UTF-8 terminal, '?' otherwise, and '?' on a Windows console, which shows
// the rest in its own code page), and file bytes show as code page 437.
// Unchanged on a pipe or a file. Each stream is judged on its own: an error line on a terminal is
// made safe even while the output goes into a file.
std::string outsideText(std::string_view bytes, TextSource source,
                        ConsoleStream stream = ConsoleStream::Output);

// The line readLine yields, alone, when there is no more input: the one
// byte 0x04, which no typed line holds on its own.
inline constexpr char kEndOfInput = '\x04';

// One line of input without its line end; kEndOfInput alone means there is
// no more input, or that a stop was asked for meanwhile (stopRequested).
std::string readLine();

// A blank line, the text in bright white (notice) or bright cyan on green
// (alert), back to grey on black, a blank line.
void showNotice(std::string_view text);
void showAlert(std::string_view text);
// The text in the alert's colours, back to grey on black before its line
// end, no blank lines around it: a line the user must act on among others.
void printAlertLine(std::string_view text, ConsoleStream stream = ConsoleStream::Output);

// The longest path the chooser yields: the programs were made for a
// 260-byte path buffer, its NUL included, on every platform.
inline constexpr std::size_t kMaxPathBytes = 259;

// Whether the chooser takes only a file that is there (a file to send) or
// also the name of one still to be made (a file to save).
enum class ChosenFile { MayBeNew, MustExist };

// The modal file chooser. pattern is "label|pattern|label|pattern..."; an
// absent title or pattern gives the platform's default caption and no
// pattern entries. Yields a full path, or the empty text when cancelled.
std::string chooseFile(std::optional<std::string_view> title,
                       std::optional<std::string_view> pattern,
                       ChosenFile chosenFile = ChosenFile::MayBeNew);

// The progress line of a transfer: "Line " and the item's number, " Ok." and
// a carriage return, so that the next item's line is written over it.
void printProgress(std::int64_t item);
// Ends a transfer's output: the first empty line ends the progress line (if
// any), the second leaves a blank line before the closing line.
void endProgress(std::string_view closingLine);

// ASCII's letters A-Z as a-z and every other byte (UTF-8's included) as it
// is: the one rule for names compared without regard to case (port names,
// extensions, locales, the chooser's names).
char lowerAscii(char c);
// Whether a and b are the same text, ASCII case ignored.
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b);
// Whether text starts with start, ASCII case ignored.
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view start);

// A signed number (32-bit counts and header fields, 64-bit line numbers) as
// decimal digits: a minus sign before a negative
// value, no plus sign, no leading zeros, no grouping.
std::string decimalText(std::int64_t value);
