// The HP-86B stand-in: it plays the HP-86B side of the K1, K2 and K3
// sequences on a thread of its own, over one of two lines. Either a
// pseudo-terminal pair whose slave path the programs under test get as
// their COM1 (HP86_COM1 on POSIX, the Wine port mapping under Wine), or a
// connected stream socket whose other end is a serial port elsewhere (a
// virtual machine's UART or USB adapter). POSIX only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kPeerPictureRows = 240;
inline constexpr std::size_t kPeerRowSize = 50;
inline constexpr std::size_t kPeerBmpSize = 12542;
// One byte on a 9600 baud 8N1 line: ten bit times.
inline constexpr std::chrono::nanoseconds kPeerByteTime{1'041'667};

using PeerClock = std::chrono::steady_clock;

enum class PeerPlay {
  None,            // nothing played: the test writes and reads by hand
  ReceiveText,     // K1: name, block count, line count, lines; one ack each
  ReceivePicture,  // K2: one request byte, then 50 row bytes, 240 times
  SendPicture,     // K3: 240 rows of 50 bytes, each written as one burst
};

// What the stand-in does wrong, or how it paces itself. Everything off by
// default: a well-behaved, fast HP-86B.
struct PeerBehaviour {
  // Written to the master when the pair is made, before the PC opens.
  std::string staleBytes;
  // K1: the value of every acknowledgement byte.
  std::uint8_t ackByte = 0x0D;
  // K1: the byte that ends a line; another value lets the same HP-86B take
  // lines from a sender that ends them otherwise (the benchmarks' C-Kermit
  // ends them with CR).
  std::uint8_t lineEndByte = 0x0A;
  // K1: when not empty, the acknowledgement bytes are these values in
  // turn instead of ackByte, counted over every K1 play of the stand-in
  // (after the last value the first comes again).
  std::string ackValues;
  // K2: likewise for the request bytes, over every K2 play.
  std::string requestValues;
  // K1: zero-based line numbers (the name line is 0) answered with two
  // acknowledgement bytes instead of one.
  std::vector<int> doubleAckLines;
  // K2: zero-based rows asked for with two request bytes in one write
  // instead of one.
  std::vector<int> doubleRequestRows;
  // K1: each acknowledgement waits a random time up to this long.
  std::chrono::microseconds maxAckDelay{0};
  // Where the stand-in's random delays start, so that a run can be repeated.
  std::uint32_t randomStart = 86;
  // K2: request bytes written after the last row has come in; K3: bytes
  // written after the last row.
  std::string bytesAfterLastItem;
  // K3: this row (zero-based) goes out short: its first shortRowBytes bytes,
  // a pause of shortRowPause, then the rest of it.
  std::optional<int> shortRow;
  std::size_t shortRowBytes = 30;
  std::chrono::milliseconds shortRowPause{150};
  // Read everything, answer nothing.
  bool silent = false;
  // Close the master (the PC sees a hang-up) once this many items are done:
  // lines acknowledged (K1), rows received (K2) or rows sent (K3).
  std::optional<int> hangUpAfterItems;
  // Fall quiet once this many items are done (counted the same way): the
  // play ends there, answering and sending nothing more, with the line
  // still up. The PC is then surely waiting in the middle of a transfer,
  // however fast or slow either side runs.
  std::optional<int> quietAfterItems;
  // Behave like a 9600 baud line: 1.04 ms per byte in each direction.
  bool paceAt9600 = false;
  // A loopback plug instead of an HP-86B: from the start, every byte from
  // the PC goes straight back, XORed with loopbackChange (0: unchanged, as
  // a plug gives it; anything else: a line that garbles bytes). No key
  // plays while it is on.
  bool loopback = false;
  std::uint8_t loopbackChange = 0;
  // A play ends when the PC closes its port during it, instead of waiting
  // for the rest from the next program that opens the port (a stand-in
  // that outlives the programs, one after another, on the same line).
  bool endPlayWhenPcCloses = false;
  // The most the stand-in holds of what crosses the line: bytes of its log
  // of the line (each logged byte with its time), and bytes of each text
  // line and of a text's lines kept in memory. Nothing: everything, as the
  // tests want it. With a limit (hp86peer) memory stays bounded whatever a
  // client sends: a text's lines still go whole to its stored file as they
  // come, the log keeps its most recent part, and bytes that came faster
  // than a play took them and passed the limit are lost, as an overrun
  // input buffer loses them, and said in the play's problem.
  std::optional<std::size_t> holdAtMost;
};

enum class PeerDirection { FromPc, ToPc };

struct PeerLoggedByte {
  PeerDirection direction = PeerDirection::FromPc;
  std::uint8_t value = 0;
  PeerClock::time_point at;  // read from / written to the master
};

// What a K1 play took in.
struct PeerReceivedText {
  std::string hpName;
  std::string blockCount;  // as sent, in digits
  std::string lineCount;
  std::vector<std::string> lines;  // as far as holdAtMost lets them be kept
  std::int64_t linesTaken = 0;     // every line that came, kept or not
  std::filesystem::path storedAt;  // empty when no folder was given
};

class StandIn {
 public:
  // Makes the pair (raw mode on the slave, no slave fd left open here) and
  // writes the stale bytes. nullptr when the pseudo-terminal cannot be made.
  // storeFolder, when not empty, receives the texts and pictures taken in.
  static std::unique_ptr<StandIn> create(PeerBehaviour behaviour = {},
                                         std::filesystem::path storeFolder = {});
  // Plays on a connected stream socket, which it owns from now on (closed
  // also when nullptr is returned). The PC's opens and closes of its port
  // cannot be seen through it: waitPcOpened holds once the first byte has
  // come, waitPcClosed never; hangUp closes the socket.
  static std::unique_ptr<StandIn> onStream(int connectedFd, PeerBehaviour behaviour = {},
                                           std::filesystem::path storeFolder = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // The path the PC opens as COM1; empty on a stream socket.
  const std::string& slavePath() const;
  // The master end, for a test that looks at or changes the line settings
  // (the two ends of the pair share them); -1 once it has hung up.
  int masterFd() const;

  // Starts one play on the stand-in's thread (a key pressed on the HP-86B).
  // K3 sends the given 240 x 50 row bytes, top row first.
  bool start(PeerPlay play);
  bool startSendPicture(std::span<const std::uint8_t> rows);
  // Starts the play now, or as soon as the one running has ended: the next
  // key, pressed while the HP-86B still finishes the last transfer (the PC
  // may be a step ahead of it). K3 sends the test picture.
  bool startNext(PeerPlay play);

  // True once the play has ended (all items, hang-up, or the PC went away)
  // before the deadline.
  bool waitPlayDone(std::chrono::milliseconds deadline);
  // True once the PC has opened its end / has closed it again (the last
  // slave fd gone) before the deadline.
  bool waitPcOpened(std::chrono::milliseconds deadline);
  bool waitPcClosed(std::chrono::milliseconds deadline);
  // True once the PC, since it had the last byte of the last play (and
  // since it last opened its end), has thrown away what had come before
  // (the end of the flush it makes before each transfer) before the
  // deadline: from then on what the stand-in sends is kept for the
  // transfer, so a K2 or K3 may start. Pseudo-terminal only.
  bool waitPcReady(std::chrono::milliseconds deadline);
  // True once this many bytes have come from the PC before the deadline.
  bool waitBytesFromPc(std::size_t count, std::chrono::milliseconds deadline);

  // Writes bytes to the PC now, as one burst (for tests playing by hand).
  bool writeToPc(std::string_view bytes);
  // Closes the master now: the PC sees a hang-up.
  void hangUp();

  // Every byte in both directions, in order, with its time (with
  // holdAtMost, its most recent part).
  std::vector<PeerLoggedByte> byteLog() const;
  // The bytes that came from the PC / went to the PC, in order.
  std::string bytesFromPc() const;
  std::string bytesToPc() const;
  // What a K1 play received; the picture (a 12542-byte BMP) a K2 play built.
  PeerReceivedText receivedText() const;
  std::vector<std::uint8_t> receivedPicture() const;
  std::filesystem::path storedPicturePath() const;
  // Items done by the current or last play (lines acked, rows moved).
  int itemsDone() const;
  // Empty, or why the last play stopped early.
  std::string playProblem() const;

 private:
  struct State;
  explicit StandIn(std::unique_ptr<State> state);
  // The wake pipe, the stale bytes and the thread, on a line already made.
  static std::unique_ptr<StandIn> start(std::unique_ptr<State> state, PeerBehaviour behaviour,
                                        std::filesystem::path storeFolder);
  std::unique_ptr<State> state_;
};

// A file name under which a text from the HP-86B can be stored safely:
// [A-Za-z0-9_-] kept, every other byte '_', at most 32 characters, never
// empty; ".txt" added.
std::string peerSafeFileName(std::string_view hpName);
// The n-th name (from 1) tried for something stored: a text under its safe
// name, then NAME-2.txt, NAME-3.txt...; a picture as picture-N.bmp.
std::string peerTextFileName(std::string_view hpName, int n);
std::string peerPictureFileName(int n);
// Stores the bytes in the folder under the first name of the series that is
// not taken yet (made afresh, never overwriting a file already there); the
// path, or nothing when no file could be made.
std::optional<std::filesystem::path> peerStoreNewFile(const std::filesystem::path& folder,
                                                      const std::function<std::string(int)>& nameOf,
                                                      std::string_view bytes);

// A 12542-byte one-bit 400 x 240 BMP holding the rows (top row first).
std::vector<std::uint8_t> peerBmpFromRows(std::span<const std::uint8_t> rows);
// The 240 x 50 row bytes of a test picture: a border and some shapes.
std::vector<std::uint8_t> peerTestPictureRows();
