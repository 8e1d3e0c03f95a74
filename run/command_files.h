// Inside run/: what the command files share (the text command, the picture
// commands): the per-file loop, the stop bookkeeping it keeps, and the
// lines every command's files say. Only run/'s own files include it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "link/first_wait.h"
#include "run/command_line.h"
#include "run/transfer_meter.h"

// How one file's transfer ended: the next file may still go, or not. A
// transfer that a stop request ended comes back Stopped, with no line of
// its own: the run's stop line says it.
enum class FileEnd { Done, Failed, Stopped };

struct CommandContext {
  const CommandLine& commandLine;
  const ProgramAbout& about;
  std::span<std::uint8_t> transferBuffer;
};

// A name from the command line, made safe for the stream it goes to; an
// empty one (an unset variable in a script) shows as the shell writes it.
std::string shownName(std::string_view path, ConsoleStream stream = ConsoleStream::Output);
std::string errorName(std::string_view path);

// "hp86xfer: nothere.bas: No such file or directory": a file of the
// command that could not be opened, with the system's reason.
void printOpenProblem(std::string_view path, const ProgramAbout& about);

// Before each file's first exchange: whatever the HP-86B sent before it was
// asked is thrown away, so that it cannot answer this file's first exchange
// before its key is pressed.
void dropBytesNotAskedFor();

// The first wait of a file's transfer: its hint, on a terminal, names the
// key and this program, and --wait limits it.
FirstWait firstWaitOf(std::string_view key, const CommandContext& run);

// Why a transfer that the HP-86B was to answer stopped: its first wait
// reached the --wait limit, or the link went.
void printStopped(std::string_view path, std::string_view key, const CommandLine& commandLine);

// The HP-86B has begun the transfer of path: a stop from now until the
// file's end leaves it in the middle of it.
void markUnderWay(std::string_view path);

// Whether the file is there to be read (or, to receive into, may be
// written), so that a mistyped name stops the run before the port opens.
using FileCheck = bool (*)(const std::string& path);
bool canBeRead(const std::string& path);

// Why one file of the command cannot go, found before the port opens;
// the other files still go. Nothing when it can.
using FileRefusal = std::optional<std::string> (*)(const std::string& path,
                                                   const CommandLine& commandLine);
std::optional<std::string> refuseNothing(const std::string& path, const CommandLine& commandLine);

using FileTransfer = FileEnd (*)(const std::string& path, const CommandContext& run);

// How one command goes over its files.
struct CommandKind {
  FileCheck fileCheck;
  FileRefusal refusal;
  FileTransfer transfer;
  std::string_view verb;
  std::size_t transferBufferSize;  // the work area its transfers need
};

// A command's run: the files checked before the port is opened, the port,
// then one transfer per file with its own closing line, and the exit code.
int runTransfers(const CommandLine& commandLine, const ProgramAbout& about,
                 const CommandKind& kind);

// --- the text command's own, which the files given alone use too ---

// One text file as send-text sends it.
FileEnd sendTextCommandFile(const std::string& path, const CommandContext& run);
// A text whose HP name (--name, or hpNameFor) the HP-86B would not take.
std::optional<std::string> refuseBadHpName(const std::string& path, const CommandLine& commandLine);
// The work area a text transfer needs.
inline constexpr std::size_t kTextTransferBufferSize = 16;
