// hp86peer: the HP-86B's side of the serial line with no HP-86B at hand.
// By default it runs hp86xfer (or hp86textsend) in this terminal with the
// stand-in's pseudo-terminal as COM1 and presses K1, K2 or K3 when the
// program asks the user to; with --pty it only holds the pseudo-terminal and
// plays the HP-86B for whatever program opens it.
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/option_table.h"
#include "peer/hp86peer.h"
#include "version.h"

namespace {

constexpr int kExitWrongUse = 2;

// One row per option: the parser (console/option_table.h) and the help text
// both read it. An empty valueName means the option takes no value.
struct OptionRow {
  std::string_view name;
  std::string_view valueName;
  std::string_view help;  // lines after the first start with "\n"
  bool (*take)(PeerOptions& into, std::string_view value);
  std::string_view valueRule = {};  // what take wants, for the problem line
  std::string_view shortName = {};  // "-h", the same option in one letter
};

// K1, K2 or K3 as the play it starts on the HP-86B.
std::optional<PeerPlay> keyNamed(std::string_view name) {
  if (name == "K1") return PeerPlay::ReceiveText;
  if (name == "K2") return PeerPlay::ReceivePicture;
  if (name == "K3") return PeerPlay::SendPicture;
  return std::nullopt;
}

constexpr OptionRow kOptions[] = {
    {"--textsend", "", "run hp86textsend instead of hp86xfer",
     [](PeerOptions& into, std::string_view) { return into.textsend = true; }},
    {"--program", "PATH", "run the program at PATH instead",
     [](PeerOptions& into, std::string_view value) {
       into.program = value;
       return true;
     }},
    {"--store", "FOLDER",
     "keep what the stand-in receives in FOLDER (made if need be;\n"
     "without it a new folder under $TMPDIR): a text under its HP\n"
     "file name (PROG.txt, then PROG-2.txt...), a picture as\n"
     "picture-1.bmp, picture-2.bmp...; nothing is written over",
     [](PeerOptions& into, std::string_view value) {
       into.store = value;
       return true;
     }},
    {"--pace", "", "move bytes no faster than a 9600 baud line carries them",
     [](PeerOptions& into, std::string_view) { return into.pace = true; }},
    {"--loopback", "",
     "be a loopback plug (TX joined to RX) instead of the HP-86B,\n"
     "and run the program's cable check (--check-port) against it",
     [](PeerOptions& into, std::string_view) { return into.loopback = true; }},
    {"--pty", "",
     "run no program: make the pseudo-terminal, print its path\n"
     "alone on the first line, and play the HP-86B for whatever\n"
     "program opens it, one transfer after another, until Ctrl+C\n"
     "or the end of the input",
     [](PeerOptions& into, std::string_view) { return into.pty = true; }},
    {"--key", "KEY",
     "with --pty, the HP-86B program it plays: K1 (the default)\n"
     "receives texts, K2 receives pictures, K3 sends its test\n"
     "picture; for K2 and K3 press Enter on hp86peer's input when\n"
     "the program asks for the key (the play starts once the\n"
     "program has the port open)",
     [](PeerOptions& into, std::string_view value) {
       const auto key = keyNamed(value);
       if (!key) return false;
       into.key = *key;
       into.keyGiven = true;
       return true;
     },
     "K1, K2 or K3"},
    {"--keys", "KEYS",
     "with --pty, press the keys of KEYS (K1,K3,K2, say) itself,\n"
     "one per transfer, in turn, each once the program is ready\n"
     "for it (K2 and K3 once it has thrown away what came before,\n"
     "just before its key line; K2 asks again after a later\n"
     "flush); nothing is read from the input, and it ends after\n"
     "the last one's transfer",
     [](PeerOptions& into, std::string_view value) {
       into.keys.clear();
       while (true) {
         const std::size_t comma = value.find(',');
         const auto key = keyNamed(value.substr(0, comma));
         if (!key) return false;
         into.keys.push_back(*key);
         if (comma == std::string_view::npos) return true;
         value.remove_prefix(comma + 1);
       }
     },
     "keys K1, K2 or K3 between commas"},
    {"--line-end", "END",
     "the byte that ends a line of a K1 text: LF (the default, as\n"
     "hp86xfer sends it) or CR (as C-Kermit's TRANSMIT sends it)",
     [](PeerOptions& into, std::string_view value) {
       if (value != "LF" && value != "CR") return false;
       into.lineEnd = value == "CR" ? 0x0D : 0x0A;
       return true;
     },
     "LF or CR"},
    {"--samples", "FOLDER",
     "write the demo's sample text (fan.txt) and picture\n"
     "(house.bmp) into FOLDER, and exit",
     [](PeerOptions& into, std::string_view value) {
       into.samples = value;
       return true;
     }},
    {"--help",
     "",
     "show this text and exit",
     [](PeerOptions& into, std::string_view) { return into.help = true; },
     {},
     "-h"},
    {"--version",
     "",
     "show the version and exit",
     [](PeerOptions& into, std::string_view) { return into.version = true; },
     {},
     "-V"},
};

std::string helpText() {
  std::string text =
      "Usage: hp86peer [OPTION]... [-- PROGRAM-OPTION...]\n"
      "Plays the HP-86B's side of the serial line on a pseudo-terminal. Without\n"
      "--pty it runs hp86xfer (or hp86textsend) in this terminal with that\n"
      "pseudo-terminal as its COM1, and presses K1, K2 or K3 when the program\n"
      "asks for it. Arguments after -- go to the program (--log FILE, say).\n"
      "With --pty --keys it presses the keys itself, so a script needs nobody.\n"
      "hp86peer " +
      std::string(kProgramVersion) + "\n\n";
  // --samples FOLDER fills the column and keeps its explanation beside it.
  for (const OptionRow& row : kOptions) {
    appendHelpLines(text, optionHelpLeft(row.shortName, row.name, row.valueName), row.help,
                    LongHelpLeft::SameLine);
  }
  text +=
      "\nUnder Wine, map COM1 to the path --pty prints (see man hp86peer), and\n"
      "run hp86xfer.exe there. Exit status: the program's, or 0 for --pty at\n"
      "its end; 1 when nothing could be started; 2 for a wrong command line.\n";
  return text;
}

std::optional<PeerOptions> parseOptions(std::span<const std::string_view> arguments,
                                        std::string& problem) {
  PeerOptions options;
  // Everything after "--" goes to the program, options included.
  const auto scan = readOptions(arguments, std::span<const OptionRow>(kOptions), options,
                                DoubleDash::EndsOptions, problem);
  if (!scan) return std::nullopt;
  if (!scan->words.empty()) {
    problem = unexpectedArgument(scan->words.front());
    return std::nullopt;
  }
  options.passOn.assign(scan->afterEnd.begin(), scan->afterEnd.end());
  if (!options.keys.empty() && (!options.pty || options.keyGiven)) {
    problem = "--keys goes with --pty, and not with --key";
    return std::nullopt;
  }
  if (options.pty && (options.textsend || options.loopback || !options.program.empty() ||
                      !options.passOn.empty())) {
    problem = "--pty runs no program: it takes no --textsend, --loopback, --program or --";
    return std::nullopt;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::string problem;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto options = parseOptions(arguments, problem);
  if (!options) {
    // The fault stays on the screen: one line points to the help.
    peerSay(problem);
    std::fputs("Try 'hp86peer --help'.\n", stderr);
    return kExitWrongUse;
  }
  if (options->help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::fputs(("hp86peer " + std::string(kProgramVersion) + "\n").c_str(), stdout);
    return 0;
  }
  if (!options->samples.empty()) {
    if (writeSamples(options->samples)) return 0;
    peerSay("cannot write the samples into " + peerShownPath(options->samples));
    return 1;
  }
  if (options->pty) return servePseudoTerminal(*options);
  return runProgramAgainstPeer(*options);
}
