// One Wine session for a test: its own X display, the Wine prefix held for
// the test alone, COM1 mapped to a pseudo-terminal, and the Windows programs
// of the MinGW build run inside it. The console of a program is read and
// typed into through console_probe.exe; the file chooser, a real window, is
// found and typed into through xdotool.
//
// Every wait has a deadline; a failed wait yields false (or nothing) and
// lastError() says what was being waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wine {

using namespace std::chrono_literals;

// The console screen buffer of a program, cell by cell.
struct ConsoleScreen {
  int columns = 0;
  int rows = 0;
  int cursorColumn = 0;
  int cursorRow = 0;
  std::uint8_t attribute = 0;        // the attribute new text gets
  std::vector<std::string> text;     // one byte per cell, in the console's code page
  std::vector<std::string> colours;  // one attribute byte per cell
  // Each row's characters in UTF-8, for cells beyond code page 437 (which
  // text shows as '?').
  std::vector<std::string> characters;

  // The first row holding the bytes, and where in it; nothing if none does.
  struct Place {
    int row;
    int column;
  };
  std::optional<Place> find(std::string_view bytes) const;
  // The row without its trailing spaces.
  std::string rowText(int row) const;
};

// Where the machine's own serial devices are while a session runs.
enum class MachinePorts {
  AsTheyAre,
  // The test process moves into a mount namespace of its own in which every
  // /dev/ttyS* is /dev/null, before anything of Wine starts: the server and
  // the programs started by the session then cannot reach a real UART
  // whatever COMn they name (Wine gives each unmapped /dev/ttyS* a COMn).
  Hidden,
};

// How WineSession::startProgram starts a program: by its file name alone
// (startProgram("hp86xfer.exe")), or with the fields below set after.
struct ProgramStart {
  ProgramStart(const char* exe) : exeName(exe) {}  // NOLINT(google-explicit-constructor)
  explicit ProgramStart(std::string exe) : exeName(std::move(exe)) {}

  std::string exeName;                 // its file name, "hp86xfer.exe"
  std::vector<std::string> arguments;  // its command line
  // The folder it lies in (one unpacked from a release package, say);
  // empty: the session's Windows build folder.
  std::string folder;
  // Its standard output and standard error go to NAME.log in the work
  // folder; false: nothing is redirected for it, and they are /dev/null, a
  // character device, as for a program started from a window
  // (double-clicked) rather than a command prompt.
  bool outputToLog = true;
  // With outputToLog, its standard error goes into NAME.log as well; false:
  // that is /dev/null, so that its output alone is redirected and its
  // errors have a console of its own, as for "hp86xfer.exe ... > out.txt"
  // typed where no console is to be had.
  bool errorsToLog = true;
  // How long its Windows process may take to appear.
  std::chrono::milliseconds limit = 60s;
};

class WineSession {
 public:
  // Starts the display, takes and prepares the prefix and maps COM1. Check
  // ready() before using the session.
  WineSession();
  explicit WineSession(MachinePorts machinePorts);
  // Ends the program still running, the Wine server of the prefix and the
  // display, and lets go of the prefix.
  ~WineSession();
  // The same with the Windows programs taken from another MinGW build folder
  // (a benchmark given one on its command line).
  explicit WineSession(std::string windowsBuildFolder,
                       MachinePorts machinePorts = MachinePorts::AsTheyAre);
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

  bool ready() const { return ready_; }
  const std::string& lastError() const { return error_; }

  // The other end of COM1: the session's own pseudo-terminal master, open
  // for the session, as long as COM1 has not been pointed elsewhere.
  int comPortMaster() const { return ptyMaster_; }
  // Points COM1 at another pseudo-terminal slave (for example the HP-86B
  // stand-in's) for the programs started after this. Anything that is not a
  // pseudo-terminal is refused.
  bool pointComPortAt(const std::string& slavePath);
  // Maps COMn (2 to 256) to a pseudo-terminal slave as well, and restarts the
  // Wine server so that the programs started after this find it. Only in a
  // session whose machine ports are hidden. The mapping is taken out of the
  // prefix again when the session ends.
  bool mapPort(unsigned number, const std::string& slavePath);
  // Writes a REG_SZ value into the prefix's registry (made with its key if
  // need be), as a driver's installation would. The key named as removeWith
  // (the value's key or one above it) leaves the prefix when the session
  // ends, with everything under it.
  bool addRegistryValue(const std::string& key, const std::string& name, const std::string& value,
                        const std::string& removeWith);
  // Starts the Wine server again without root's power to pass over file
  // permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), for the rest of the
  // session: a device whose mode the test has taken away is then refused to
  // the server, which opens the files of every program, as it would be to
  // an ordinary user.
  bool dropServerPermissionOverride();
  // A folder of the session's own, for files a test makes or chooses.
  const std::string& workFolder() const { return workFolder_; }
  // The same folder as a Windows path (drive Z: is the Unix root).
  std::string workFolderForWindows() const;

  // Starts a program under Wine with its working folder in workFolder(),
  // and finds its Windows process. One program at a time.
  bool startProgram(const ProgramStart& start);
  // Programs started from now on may make no file larger than this many
  // bytes (RLIMIT_FSIZE), as on a disk that is nearly full; nothing: no
  // limit. Windows has no SIGXFSZ: a program that writes past the limit
  // must see a failed write, not be killed, so the signal is ignored for it.
  // The session's Wine server, already running, is not limited.
  void limitFileSize(std::optional<std::uint64_t> bytes) { fileSizeLimit_ = bytes; }
  // A program that answers and ends without a console of its own (--help,
  // --list-ports, --check-port), run from workFolder() to its end with its
  // standard output and standard error on pipes of their own.
  struct Answer {
    std::optional<int> exitCode;  // nothing: it did not end in time
    std::string output;
    std::string errors;
  };
  Answer runForAnswer(std::string_view exeName, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit = 60s);
  // Waits for the program to end; its exit code, or nothing at the deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = 30s);
  bool programRunning();
  // The Unix process that runs the program (Wine's loader turns into it),
  // for its processor time; -1 when none runs.
  pid_t programProcess() const { return program_; }

  std::optional<ConsoleScreen> readScreen();
  std::optional<std::string> readTitle();
  // Polls the screen until it holds the bytes; the screen that did.
  std::optional<ConsoleScreen> waitForText(std::string_view bytes,
                                           std::chrono::milliseconds limit = 30s);
  // Types the bytes into the console as key presses, each the character
  // it is in code page 437 ("\x82" is é); "\r" is Enter, "\x1b"
  // Escape, "\x03" Ctrl+C, "\x1a" Ctrl+Z.
  bool typeIntoConsole(std::string_view bytes);
  // Ctrl+C typed at the console, the one way that reaches the program under
  // Wine 8.
  bool pressCtrlC();
  // WM_CLOSE to the console window.
  bool closeConsoleWindow();

  // X windows by exact title: the id of the first visible one, waited for.
  std::optional<std::string> waitForWindow(std::string_view title,
                                           std::chrono::milliseconds limit = 30s);
  // Waits until no visible window has the title.
  bool waitForWindowGone(std::string_view title, std::chrono::milliseconds limit = 30s);
  // Waits until exactly count visible windows belong to the program of that
  // file name (X window class "hp86xfer.exe": a dialog and the message box
  // it shows, not the console); their ids.
  std::optional<std::vector<std::string>> waitForWindowsOf(std::string_view exeName,
                                                           std::size_t count,
                                                           std::chrono::milliseconds limit = 30s);
  // Focuses the window and types text into it (xdotool type).
  bool typeIntoWindow(const std::string& window, std::string_view text);
  // Focuses the window and presses one key by its X name ("Escape", "Return").
  bool pressKeyInWindow(const std::string& window, std::string_view key);

 private:
  bool fail(std::string message);
  bool startDisplay();
  bool takePrefix();
  bool preparePrefix();
  bool mapComPort();
  bool comPortIsSafe();
  bool hideMachinePorts();
  bool restartServer();
  std::optional<std::string> runProbe(const std::vector<std::string>& arguments);
  bool runXdotool(const std::vector<std::string>& arguments, std::string* out = nullptr);
  void stopProgram();

  bool ready_ = false;
  std::optional<std::uint64_t> fileSizeLimit_;
  std::string error_;
  std::string buildFolder_;
  std::string prefix_;
  std::string comLink_;
  std::string ptySlave_;
  std::string workFolder_;
  std::string display_;
  int prefixLock_ = -1;
  int ptyMaster_ = -1;
  pid_t xvfb_ = -1;
  pid_t program_ = -1;
  std::optional<int> programExit_;
  std::string windowsPid_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
  bool machinePortsHidden_ = false;
  bool serverOverridesPermissions_ = true;
  // COMn mapped by mapPort: the number, its link, the slave it leads to.
  struct MappedPort {
    unsigned number;
    std::string link;
    std::string slave;
  };
  std::vector<MappedPort> mappedPorts_;
  std::vector<std::string> addedKeys_;
};

}  // namespace wine
