// Inside the hp86peer program: its command line and its three ways of
// running, split by job over its files:
//   hp86peer_main.cpp  the option table, the help text, the dispatch
//   peer_run.cpp       a program of this project run against the stand-in
//   peer_pty.cpp       the stand-in on a pseudo-terminal for any program
//   peer_samples.cpp   the demo's sample text and picture
// Not part of the stand-in library: only these files include it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "peer/standin.h"

struct PeerOptions {
  bool help = false;
  bool version = false;
  bool textsend = false;
  bool pace = false;
  bool loopback = false;
  bool pty = false;
  PeerPlay key = PeerPlay::ReceiveText;  // --key, for --pty
  bool keyGiven = false;
  std::vector<PeerPlay> keys;            // --keys, for --pty: one per transfer, in turn
  std::uint8_t lineEnd = 0x0A;           // --line-end: what ends a K1 line
  std::string program;
  std::string store;
  std::string samples;
  std::vector<std::string> passOn;  // after --: the program's own arguments
};

// One line on standard error, "hp86peer: " first; lineEnd "\r\n" while the
// terminal is raw.
void peerSay(std::string_view text, std::string_view lineEnd = "\n");
// A path from the command line as peerSay's line shows it: whatever could
// act on a terminal shown, not obeyed.
std::string peerShownPath(std::string_view path);

// The folder for what the stand-in stores: the one chosen (made if need
// be), or a new one under the temporary folder.
std::string peerStoreFolder(const std::string& chosen);

// What a play took in or gave out, in plain words and where it is; empty
// when nothing came at all.
// What the stand-in as a tool holds at most of what crosses the line (its
// memory stays within a few MiB, whatever a client sends).
inline constexpr std::size_t kPeerToolHolds = std::size_t{256} * 1024;

// What came from the client (a text's name) is made safe for the stream
// the report goes to.
std::string peerPlayReport(const StandIn& peer, PeerPlay played, ConsoleStream stream);

// Runs hp86xfer (or hp86textsend, or --program) against the stand-in, or
// the program's cable check against a loopback plug; the program's exit
// code.
int runProgramAgainstPeer(const PeerOptions& options);

// The stand-in on a pseudo-terminal of its own, for whatever program opens
// it, until the end of the input or Ctrl+C; the exit code.
int servePseudoTerminal(const PeerOptions& options);

// The demo's sample text (fan.txt) and picture (house.bmp), in the folder.
bool writeSamples(const std::string& folder);
