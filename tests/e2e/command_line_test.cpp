// The command line of both programs as a user meets it: --help, --version
// and a wrong option answer without touching a port; --port opens the port
// it names and no other, under the name given; and the port's data path
// passes the XON and XOFF bytes even when the device started with software
// flow control on.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/support/screens.h"
#include "e2e/support/sysfs_fixture.h"
#include "e2e/text_run.h"

namespace {

using namespace std::chrono_literals;
using e2e::programName;
using e2e::programPath;
using e2e::visible;
using text_e2e::kProgText;
using text_e2e::Program;
using text_e2e::typedForSend;

// Sees whether anything opens the device: inotify reports every open of
// the path's inode, whoever makes it.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool ok() const { return fd_ >= 0 && watch_ >= 0; }
  // True when an open has been reported since the watch began.
  bool sawOpen() const {
    alignas(inotify_event) char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
};

// The device's settings as the far end of the pseudo-terminal sees them.
termios settingsOf(int master) {
  termios settings{};
  EXPECT_EQ(::tcgetattr(master, &settings), 0);
  return settings;
}

// What one stream of a run carried: the program runs under sh with the
// other stream thrown away, so that the pipe holds the one it keeps.
enum class Stream { Output, Errors };

struct Answer {
  e2e::ProgramEnd end;
  std::string text;
};

Answer runForAnswer(Program program, const std::vector<std::string>& arguments, Stream kept,
                    const std::string& com1) {
  e2e::ProgramOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c",
                       kept == Stream::Output ? "exec \"$0\" \"$@\" 2>/dev/null"
                                              : "exec \"$0\" \"$@\" 2>&1 >/dev/null",
                       programPath(program)};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = {{"HP86_COM1", com1}};
  Answer answer;
  const auto run = e2e::startRun(options);
  if (!run) return answer;
  // Nothing is typed: a program that went on to its menu would wait here.
  EXPECT_TRUE(run->waitForEnd(answer.end)) << "the program went on to a run";
  answer.text = run->output();
  return answer;
}

// ------------------------------------------------ answers without a run

struct AnswerCase {
  const char* what;
  std::vector<std::string> arguments;
  int exitCode;
  // The start of what the kept stream holds; the other stream stays empty.
  Stream stream;
  std::string firstLines;  // "PROG" stands for the program's name
};

std::string withName(std::string text, const std::string& name) {
  for (std::size_t at = text.find("PROG"); at != std::string::npos; at = text.find("PROG", at))
    text.replace(at, 4, name);
  return text;
}

// The port given is the quiet pseudo-terminal HP86_COM1 also names: a run
// that went wrong would open it, and the watch would see it.
const std::string kPortMark = "<port>";

const std::vector<AnswerCase>& answerCases() {
  static const std::vector<AnswerCase> cases = {
      {"help", {"--help"}, 0, Stream::Output, "Usage: PROG [OPTION]...\n"},
      {"help after a port",
       {"--port", kPortMark, "--help"},
       0,
       Stream::Output,
       "Usage: PROG [OPTION]...\n"},
      {"version", {"--version"}, 0, Stream::Output, "PROG 1.0.0\n"},
      {"help in one letter", {"-h"}, 0, Stream::Output, "Usage: PROG [OPTION]...\n"},
      {"version in one letter", {"-V"}, 0, Stream::Output, "PROG 1.0.0\n"},
      {"help before the port list",
       {"--list-ports", "--help"},
       0,
       Stream::Output,
       "Usage: PROG [OPTION]...\n"},
      {"port list with a value",
       {"--list-ports=all"},
       2,
       Stream::Errors,
       "PROG: option --list-ports takes no value\nTry 'PROG --help'.\n"},
      {"unknown option",
       {"--bogus"},
       2,
       Stream::Errors,
       "PROG: unknown option --bogus\nTry 'PROG --help'.\n"},
      {"unknown short option", {"-x"}, 2, Stream::Errors, "PROG: unknown option -x\nTry 'PROG --help'.\n"},
      {"unknown with a value",
       {"--speed=19200"},
       2,
       Stream::Errors,
       "PROG: unknown option --speed\nTry 'PROG --help'.\n"},
      {"a command's option with no command",
       {"--wait", "5"},
       2,
       Stream::Errors,
       "PROG: option --wait goes only with "},
      {"port without its value",
       {"--port"},
       2,
       Stream::Errors,
       "PROG: option --port needs a value (NAME)\nTry 'PROG --help'.\n"},
      {"port with an empty value",
       {"--port="},
       2,
       Stream::Errors,
       "PROG: option --port needs a value (NAME)\nTry 'PROG --help'.\n"},
      {"port followed by an option",
       {"--port", "--help"},
       2,
       Stream::Errors,
       "PROG: option --port needs a value (NAME)\nTry 'PROG --help'.\n"},
      {"value for a plain option",
       {"--version=2"},
       2,
       Stream::Errors,
       "PROG: option --version takes no value\nTry 'PROG --help'.\n"},
      {"wrong after a good port",
       {"--port", kPortMark, "--bogus"},
       2,
       Stream::Errors,
       "PROG: unknown option --bogus\nTry 'PROG --help'.\n"},
  };
  return cases;
}

class AnswersWithoutARun : public testing::TestWithParam<Program> {};

TEST_P(AnswersWithoutARun, NoPortIsOpened) {
  const Program program = GetParam();
  const std::string name = programName(program);
  const e2e::PseudoTerminal com1;
  ASSERT_TRUE(com1.ok());
  for (const AnswerCase& row : answerCases()) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> arguments = row.arguments;
    for (std::string& argument : arguments) {
      if (argument == kPortMark) argument = com1.slavePath();
    }
    const OpenWatch watch(com1.slavePath());
    ASSERT_TRUE(watch.ok());
    const Answer kept = runForAnswer(program, arguments, row.stream, com1.slavePath());
    const Stream other = row.stream == Stream::Output ? Stream::Errors : Stream::Output;
    const Answer dropped = runForAnswer(program, arguments, other, com1.slavePath());

    EXPECT_TRUE(kept.end.exited && kept.end.code == row.exitCode)
        << "the run " << kept.end.describe();
    const std::string expected = withName(row.firstLines, name);
    EXPECT_EQ(visible(kept.text.substr(0, expected.size())), visible(expected));
    EXPECT_EQ(visible(dropped.text), "");
    EXPECT_FALSE(watch.sawOpen()) << "the port named by HP86_COM1 was opened";
  }
}

// The usage names every option, the variable and where to read more; it is
// the same on both streams.
TEST_P(AnswersWithoutARun, UsageNamesTheOptionsTheVariableAndTheReadme) {
  const Program program = GetParam();
  const e2e::PseudoTerminal com1;
  ASSERT_TRUE(com1.ok());
  const Answer help = runForAnswer(program, {"--help"}, Stream::Output, com1.slavePath());
  for (const char* part : {"\n  --port NAME ", "\n  --list-ports ", "\n  -h, --help ",
                           "\n  -V, --version ",
                           "\n  HP86_COM1 ", "README", "COM1 to COM256", "/dev/ttyS<n-1>"}) {
    EXPECT_NE(help.text.find(part), std::string::npos) << "no \"" << part << "\" in the usage";
  }
  std::size_t longest = 0;
  for (std::size_t at = 0, end = 0; at < help.text.size(); at = end + 1) {
    end = help.text.find('\n', at);
    if (end == std::string::npos) end = help.text.size();
    longest = std::max(longest, end - at);
  }
  EXPECT_LE(longest, 79u) << "a usage line is wider than a terminal";
  // A wrong command line gets its fault and a pointer to the help, not the
  // help itself, which would scroll the fault off a small terminal.
  const Answer wrong = runForAnswer(program, {"--bogus"}, Stream::Errors, com1.slavePath());
  const std::string name = programName(program);
  EXPECT_EQ(visible(wrong.text),
            visible(name + ": unknown option --bogus\nTry '" + name + " --help'.\n"));
}

// --list-ports reads the machine's /sys and /dev: in a mount namespace of
// its own the program finds a prepared machine there instead, and lists its
// ports on standard output.
TEST_P(AnswersWithoutARun, ListPortsShowsTheSerialPortsOfTheMachine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run mounts in a namespace of its own";
  const Program program = GetParam();
  const e2e::TempFolder machine;
  e2e::buildSerialMachine(machine.path() / "sys", machine.path() / "dev");
  const std::string expected =
      "/dev/ttyACM0: Arduino Uno, USB 2341:0043, driver cdc_acm\n"
      "/dev/ttyS0 (COM1): 16550A UART at I/O 0x3F8, IRQ 4, driver serial\n"
      "/dev/ttyS1 (COM2): 16550A UART at I/O 0x2F8, IRQ 3, driver serial\n"
      "/dev/ttyS12 (COM13): 16C950 UART, IRQ 17, driver exar_serial, the system console\n"
      "/dev/ttyUSB0: FTDI FT232R USB UART, USB 0403:6001, serial number A50285BI, driver "
      "ftdi_sio, /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n";
  for (const Stream kept : {Stream::Output, Stream::Errors}) {
    SCOPED_TRACE(kept == Stream::Output ? "standard output" : "standard error");
    e2e::ProgramOptions options;
    options.program = "/usr/bin/unshare";
    options.arguments = {
        "-m",
        "/bin/sh",
        "-c",
        std::string("exec 3>/dev/null && mount --bind \"$1\" /sys && mount --bind \"$2\" /dev && "
                    "shift 2 && exec \"$0\" \"$@\" ") +
            (kept == Stream::Output ? "2>&3" : ">&3 2>&1"),
        programPath(program),
        (machine.path() / "sys").string(),
        (machine.path() / "dev").string(),
        "--list-ports"};
    options.environment = {{"HP86_COM1", e2e::kMissingPort}};
    std::string problem;
    const auto run = e2e::ProgramRun::start(options, problem);
    ASSERT_TRUE(run) << problem;
    e2e::ProgramEnd end;
    ASSERT_TRUE(run->waitForEnd(end)) << "the program went on to a run";
    EXPECT_TRUE(end.exited && end.code == 0) << "the run " << end.describe();
    EXPECT_EQ(visible(run->output()), visible(kept == Stream::Output ? expected : ""));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, AnswersWithoutARun,
                         testing::Values(Program::Xfer, Program::TextSend),
                         [](const testing::TestParamInfo<Program>& row) {
                           return programName(row.param);
                         });

// ------------------------------------------------------ the port chosen

class PortChosen : public text_e2e::TextRunTest, public testing::WithParamInterface<Program> {
 protected:
  // Starts the program on pipes with the given arguments; HP86_COM1 names
  // the quiet pseudo-terminal, which a correct run leaves alone.
  void startWith(Program program, std::vector<std::string> arguments) {
    e2e::ProgramOptions options;
    options.program = programPath(program);
    options.arguments = std::move(arguments);
    options.workingFolder = folder_.path();
    options.environment = {{"HP86_COM1", quiet_.slavePath()}};
    run_ = e2e::startRun(options);
    ASSERT_TRUE(run_);
  }

  // One whole text send to the stand-in, and what it received.
  void expectTextSent(Program program, const std::string& reportName) {
    ASSERT_TRUE(run_->write(typedForSend(program, "prog.txt", "PROG")));
    ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
    EXPECT_NE(run_->output().find("SerialPort " + reportName +
                                  " opened with success\r\nSpeed is set to 9600\r\n"),
              std::string::npos)
        << visible(run_->output());
    EXPECT_NE(run_->output().find("File sent!\r\n"), std::string::npos) << visible(run_->output());
    EXPECT_EQ(visible(peer_->bytesFromPc()), visible("PROG\n1\n2\nabc\ndef\n"));
  }

  e2e::PseudoTerminal quiet_;
};

// Two ports present: the one --port names carries the send, the one
// HP86_COM1 names is never opened and keeps its settings.
TEST_P(PortChosen, TheNamedDeviceIsOpenedAndTheOtherLeftAlone) {
  const Program program = GetParam();
  ASSERT_TRUE(quiet_.ok());
  const termios before = settingsOf(quiet_.master());
  const OpenWatch watch(quiet_.slavePath());
  ASSERT_TRUE(watch.ok());
  folder_.writeFile("prog.txt", kProgText);
  ASSERT_NO_FATAL_FAILURE(makeStandIn());

  // Both spellings of the option, one per program.
  std::vector<std::string> arguments = {"--port", peer_->slavePath()};
  if (program == Program::Xfer) arguments = {"--port=" + peer_->slavePath()};
  ASSERT_NO_FATAL_FAILURE(startWith(program, arguments));
  ASSERT_NO_FATAL_FAILURE(expectTextSent(program, peer_->slavePath()));

  EXPECT_FALSE(watch.sawOpen()) << "the port named by HP86_COM1 was opened";
  const termios after = settingsOf(quiet_.master());
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// COMn is the n-th UART, /dev/ttyS<n-1>. In a mount namespace of its own,
// /dev is a fresh folder whose only device ttyS3 is the stand-in's end, so
// that no other name could lead anywhere.
TEST_P(PortChosen, ComNumberNamesTheUartBelowIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run mounts in a namespace of its own";
  const Program program = GetParam();
  ASSERT_TRUE(quiet_.ok());
  const OpenWatch watch(quiet_.slavePath());
  ASSERT_TRUE(watch.ok());
  folder_.writeFile("prog.txt", kProgText);
  ASSERT_NO_FATAL_FAILURE(makeStandIn());
  const std::string holder = (folder_.path() / "ttyS3").string();
  folder_.writeFile("ttyS3", "");
  e2e::ProgramOptions options;
  options.program = "/usr/bin/unshare";
  options.arguments = {"-m",
                       "/bin/sh",
                       "-c",
                       "mount --bind '" + peer_->slavePath() + "' '" + holder +
                           "' && mount -t tmpfs none /dev && touch /dev/ttyS3 && "
                           "mount --bind '" +
                           holder + "' /dev/ttyS3 && exec \"$0\" \"$@\"",
                       programPath(program),
                       "--port",
                       "COM4"};
  options.workingFolder = folder_.path();
  options.environment = {{"HP86_COM1", quiet_.slavePath()}};
  run_ = e2e::startRun(options);
  ASSERT_TRUE(run_);
  ASSERT_NO_FATAL_FAILURE(expectTextSent(program, "COM4"));
  EXPECT_FALSE(watch.sawOpen()) << "HP86_COM1 counted although --port was given";
}

// A COMn whose number is not 1 to 256 names no port, however its digits
// would wrap around: COM4294967297 and COM8589934593 are COM1 again in 32
// bits, COM99999999999 a ttyS number no machine has. Each is refused as no
// such device under the name given, and nothing is opened. In a mount
// namespace of its own, /dev is a fresh folder whose ttyS0 and
// ttyS1215752190 both lead to a watched pseudo-terminal, so that a name
// that wraps around is seen opening it.
TEST_P(PortChosen, ComNumberOutsideTheUartsIsNoSuchDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run mounts in a namespace of its own";
  const Program program = GetParam();
  ASSERT_TRUE(quiet_.ok());
  const e2e::PseudoTerminal wrapped;
  ASSERT_TRUE(wrapped.ok());
  const OpenWatch watch(wrapped.slavePath());
  ASSERT_TRUE(watch.ok());
  const std::string holder = (folder_.path() / "wrapped").string();
  folder_.writeFile("wrapped", "");
  for (const std::string port : {"COM4294967297", "COM8589934593", "com99999999999", "COM0",
                                 "COM257", "COM18446744073709551617"}) {
    SCOPED_TRACE(port);
    e2e::ProgramOptions options;
    options.program = "/usr/bin/unshare";
    options.arguments = {"-m",
                         "/bin/sh",
                         "-c",
                         "mount --bind '" + wrapped.slavePath() + "' '" + holder +
                             "' && mount -t tmpfs none /dev && touch /dev/ttyS0 "
                             "/dev/ttyS1215752190 && mount --bind '" +
                             holder + "' /dev/ttyS0 && mount --bind '" + holder +
                             "' /dev/ttyS1215752190 && exec \"$0\" \"$@\"",
                         programPath(program),
                         "--port",
                         port};
    options.workingFolder = folder_.path();
    options.environment = {{"HP86_COM1", quiet_.slavePath()}};
    std::string problem;
    run_ = e2e::ProgramRun::start(options, problem);
    ASSERT_TRUE(run_) << problem;
    ASSERT_TRUE(run_->write(text_e2e::typedBeforePort(program) + "\n\n"));
    ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
    EXPECT_EQ(visible(run_->output()), visible(text_e2e::screenBeforePort(program) +
                                               e2e::portRefused(port, "no such device", port) +
                                               "Selection cancelled\r\n" + e2e::kEndPrompt));
    run_.reset();
    EXPECT_FALSE(watch.sawOpen()) << "a device was opened for " << port;
  }
}

// The device starts with software flow control on, as a Linux UART does.
// Acknowledgements that are XOFF (0x13) and XON (0x11) must reach the
// program, and the settings it leaves on the device must have XON/XOFF off.
TEST_P(PortChosen, XonXoffBytesPassWhenTheDeviceStartedWithFlowControl) {
  const Program program = GetParam();
  ASSERT_TRUE(quiet_.ok());
  for (const std::uint8_t ack : {std::uint8_t{0x13}, std::uint8_t{0x11}}) {
    SCOPED_TRACE(ack == 0x13 ? "acks are XOFF" : "acks are XON");
    folder_.writeFile("prog.txt", kProgText);
    PeerBehaviour behaviour;
    behaviour.ackByte = ack;
    ASSERT_NO_FATAL_FAILURE(makeStandIn(behaviour));
    {
      termios settings = settingsOf(peer_->masterFd());
      settings.c_iflag |= IXON | IXOFF | IXANY;
      ASSERT_EQ(::tcsetattr(peer_->masterFd(), TCSANOW, &settings), 0);
    }
    ASSERT_NO_FATAL_FAILURE(startWith(program, {"--port", peer_->slavePath()}));
    const std::string typed = typedForSend(program, "prog.txt", "PROG");
    // Everything but the Enter at the end prompt, to look at the settings
    // while the port is still open.
    ASSERT_TRUE(run_->write(typed.substr(0, typed.size() - 1)));
    ASSERT_TRUE(run_->waitForOutput("ENTER to quit...\r\n", 20s))
        << "the line so far: " << e2e::exchangeLog(peer_->byteLog());
    const termios open = settingsOf(peer_->masterFd());
    EXPECT_EQ(open.c_iflag & (IXON | IXOFF | IXANY), 0u);
    ASSERT_TRUE(run_->write("\n"));
    ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
    EXPECT_NE(run_->output().find("File sent!\r\n"), std::string::npos) << visible(run_->output());
    EXPECT_EQ(visible(peer_->bytesFromPc()), visible("PROG\n1\n2\nabc\ndef\n"));
    EXPECT_EQ(e2e::exchangeLog(peer_->byteLog()),
              text_e2e::lockStepLog({"PROG", "1", "2", "abc", "def"}, ack));
    run_.reset();
    peer_.reset();
  }
}

// ------------------------------------------- why a named port would not open

// Each reason produced for real, with the port named on the command line:
// the report uses that name, then the device and the reason; the run goes
// on to the chooser, and a cancelled choice ends it with exit code 0.
TEST_P(PortChosen, AFailedOpenSaysWhy) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: the port is given to dialout, the run made as nobody";
  const Program program = GetParam();
  ASSERT_TRUE(quiet_.ok());
  const e2e::PseudoTerminal guarded;
  const e2e::PseudoTerminal held;
  ASSERT_TRUE(guarded.ok() && held.ok());
  if (const std::string closed = e2e::folderClosedToOthers(programPath(program)); !closed.empty())
    GTEST_SKIP() << "a run is made as nobody, who may not pass through " << closed;
  // Only root and the group dialout may open it; the run is made as nobody.
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "no group dialout on this machine";
  ASSERT_EQ(::chown(guarded.slavePath().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(guarded.slavePath().c_str(), 0660), 0);
  // Another run holds this one, as a running hp86xfer does.
  const int holder = ::open(held.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string plainFile = folder_.writeFile("notes.txt", "not a port").string();

  struct RefusedCase {
    const char* what;
    std::string port;    // what --port is given
    std::string device;  // the device the report names
    bool asNobody;
    std::string reason;
  };
  const std::string missing = folder_.missingPath().string();
  const std::vector<RefusedCase> cases = {
      {"a missing device", missing, missing, false, "no such device"},
      {"a UART number with no device", "COM200", "/dev/ttyS199", false, "no such device"},
      {"no permission", guarded.slavePath(), guarded.slavePath(), true,
       "permission denied; join the group dialout that owns it (sudo usermod -aG dialout "
       "$USER, then log in again)"},
      {"held by another run", held.slavePath(), held.slavePath(), false,
       "in use by another program"},
      {"a regular file", plainFile, plainFile, false, "not a serial port"},
      {"a folder", folder_.path().string(), folder_.path().string(), false, "not a serial port"},
  };
  const OpenWatch watch(quiet_.slavePath());
  ASSERT_TRUE(watch.ok());
  for (const RefusedCase& row : cases) {
    SCOPED_TRACE(row.what);
    e2e::ProgramOptions options;
    options.program = programPath(program);
    options.arguments = {"--port", row.port};
    if (row.asNobody) {
      options.arguments.insert(
          options.arguments.begin(),
          {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", options.program});
      options.program = "/usr/bin/setpriv";
    }
    options.workingFolder = folder_.path();
    options.environment = {{"HP86_COM1", quiet_.slavePath()}};
    std::string problem;
    run_ = e2e::ProgramRun::start(options, problem);
    ASSERT_TRUE(run_) << problem;
    ASSERT_TRUE(run_->write(text_e2e::typedBeforePort(program) + "\n\n"));
    ASSERT_NO_FATAL_FAILURE(expectExitCodeZero(*run_));
    EXPECT_EQ(visible(run_->output()), visible(text_e2e::screenBeforePort(program) +
                                               e2e::portRefused(row.device, row.reason, row.port) +
                                               "Selection cancelled\r\n" + e2e::kEndPrompt));
    run_.reset();
  }
  ::close(holder);
  EXPECT_FALSE(watch.sawOpen()) << "the port named by HP86_COM1 was opened";
}

INSTANTIATE_TEST_SUITE_P(Programs, PortChosen, testing::Values(Program::Xfer, Program::TextSend),
                         [](const testing::TestParamInfo<Program>& row) {
                           return programName(row.param);
                         });

}  // namespace
