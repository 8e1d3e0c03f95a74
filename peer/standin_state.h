// Inside the stand-in: the state its thread and the callers share, and the
// operations over it, split by job over the stand-in's files:
//   standin_line.cpp     the line (pseudo-terminal master or stream socket),
//                        the pump that takes in everything the PC sends, and
//                        paced input and output
//   standin_plays.cpp    the K1, K2 and K3 plays
//   standin_pictures.cpp the picture and file-name helpers
//   standin.cpp          making a stand-in, its thread's loop, the public calls
// Not part of the stand-in's interface: only these files include it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "peer/standin.h"

enum class PeerLineKind { PseudoTerminal, Stream };

struct StandIn::State {
  PeerBehaviour behaviour;
  std::filesystem::path storeFolder;
  PeerLineKind kind = PeerLineKind::PseudoTerminal;
  std::string slavePath;  // pseudo-terminal only

  int master = -1;  // the line; closed only by the play thread, under mutex
  int inotifyFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;

  mutable std::mutex mutex;
  std::condition_variable changed;

  // Guarded by mutex. Every byte in both directions, in order: the one
  // record the plays and the callers read.
  std::vector<PeerLoggedByte> log;
  std::size_t fromPcCount = 0;
  std::uint64_t lostFromPc = 0;   // dropped from the log before a play took them
  std::uint64_t takenFromPc = 0;  // taken by the plays
  int opens = 0;
  int closes = 0;
  int closesAtPlayStart = 0;
  bool masterHungUp = false;  // pseudo-terminal: the master reports no slave fd open
  bool pcSeenOpen = false;
  int pcFlushes = 0;              // the PC threw its input away (packet mode)
  int flushesAtLastSend = 0;      // pcFlushes when the stand-in last wrote to the PC
  bool flushedSinceOpen = false;  // since the PC last had no slave fd open
  bool hangUpRequested = false;
  bool stopping = false;
  PeerPlay requested = PeerPlay::None;
  std::vector<PeerPlay> nextPlays;  // startNext's plays, after the one running
  std::vector<std::uint8_t> rowsToSend;
  bool playRunning = false;
  bool playDone = false;
  int items = 0;
  std::string problem;
  PeerReceivedText text;
  std::vector<std::uint8_t> picture;
  std::filesystem::path picturePath;

  // Play thread only.
  std::size_t consumedAt = 0;  // the log entry after the last byte the play took
  PeerClock::time_point rxLineFree{};
  PeerClock::time_point txLineFree{};
  std::mt19937 random;
  std::size_t acksSent = 0;  // over every play, for ackValues
  std::size_t requestsSent = 0;

  std::thread thread;

  ~State();

  // --- the line and the pump (standin_line.cpp) ---
  bool openPseudoTerminal();
  bool takeStream(int fd);
  void wake() const;
  bool pcClosedLocked() const;
  // The PC has closed its port since the play started, and the stand-in
  // was told to end its plays then.
  bool pcLeftPlayLocked() const;
  void closeMasterLocked();
  // Pumps until done() holds (true), or until `until` passes / the
  // stand-in stops (false).
  bool pumpUntil(std::optional<PeerClock::time_point> until, const std::function<bool()>& done);
  void sleepUntil(PeerClock::time_point at);
  bool waitFor(std::chrono::milliseconds deadline, const std::function<bool()>& done);
  std::string bytesLocked(PeerDirection direction) const;

  // The next byte from the PC, once it has (at 9600 baud: would have)
  // arrived. Nothing when the stand-in stops or the line is gone.
  // Reads what the line holds now, the PC's flushes so far among it.
  void takeFlushesSoFar();
  // Sends request again after each flush of the PC until its first byte
  // comes; false when the line went or the play is to end.
  bool askAgainAfterFlushes(std::string_view request);
  std::optional<std::uint8_t> takeByte();
  // A line up to its end byte, without it; with holdAtMost, only its
  // first holdAtMost bytes. keep, when given, gets every byte of it in
  // pieces as it comes, whatever is held.
  std::optional<std::string> takeLine(const std::function<void(std::string_view)>& keep = {});
  // Writes the bytes as one burst; at 9600 baud each byte shows up on the
  // PC's side one byte time after the one before.
  bool send(std::string_view bytes);
  bool writeNow(std::string_view bytes);
  // Waits a moment until the PC has read what was written to it.
  void awaitPcDrained();
  bool hungUp();

  // --- the plays (standin_plays.cpp) ---
  void playReceiveText();
  void playReceivePicture();
  void playSendPicture(const std::vector<std::uint8_t>& rows);
  void playLoopback();
  void itemDone();
  bool fellQuiet();
  void stopWith(std::string why);
  bool acknowledge(int lineNumber);
  void publishText(const PeerReceivedText& got);

  // --- the thread (standin.cpp) ---
  void run();
  // The play set going: asked for, running, not done.
  void beginLocked(PeerPlay play);

 private:
  void pumpOnce(std::optional<PeerClock::time_point> until);
  void readInotifyLocked();
  void readMasterLocked();
  void trimLogLocked();
  std::size_t inputRoomLocked() const;
  void noteNoSlaveLocked();
  bool slaveClosedNow() const;
};
