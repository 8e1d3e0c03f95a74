// The four exchanges against an HP-86B side that sends input-chosen bytes,
// some queued before an exchange starts and some a few milliseconds into
// it, while the PC side runs an input-chosen series of exchanges. Every
// exchange must take exactly the bytes its rules say: one acknowledgement a
// line, one request a row, up to 50 bytes a received row and everything
// queued for a flush; and it must send exactly its line or row.
//
// The HP-86B end is the master of a pseudo-terminal made here; the link
// opens its slave through HP86_COM1. This side keeps a slave descriptor of
// its own, never read, to see how many bytes wait in the PC's input queue.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "link/serial_link.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::size_t kRowBytes = 50;
constexpr int kMaxSteps = 6;
// Far beyond the 600 ms a row read may take: an exchange still running
// then is stuck.
constexpr milliseconds kExchangeDeadline{3000};
// Bytes written on one end of the pair reach the other within microseconds.
constexpr milliseconds kArrivalDeadline{2000};

struct Pair {
  int master = -1;
  int slave = -1;  // this side's own, never read
  std::string slavePath;
};

const Pair& thePair() {
  static const Pair pair = [] {
    Pair made;
    char name[256] = {};
    if (::openpty(&made.master, &made.slave, name, nullptr, nullptr) != 0) {
      fuzzFault("openpty failed");
    }
    made.slavePath = name;
    // Raw from the start: no echo and no flow control on the bytes the
    // HP-86B side sends before the link has set its own modes.
    termios raw{};
    ::tcgetattr(made.slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(made.slave, TCSANOW, &raw);
    ::fcntl(made.master, F_SETFL, ::fcntl(made.master, F_GETFL) | O_NONBLOCK);
    return made;
  }();
  return pair;
}

std::size_t queuedAtPc() {
  int count = 0;
  if (::ioctl(thePair().slave, FIONREAD, &count) != 0) fuzzFault("FIONREAD on the slave failed");
  return static_cast<std::size_t>(count);
}

// Waits until the PC's input queue holds exactly `expected` bytes. More
// than that means an exchange took fewer bytes than it should; never
// getting there, that it took more.
void awaitQueuedAtPc(std::size_t expected, const std::string& after) {
  const auto deadline = Clock::now() + kArrivalDeadline;
  for (;;) {
    const std::size_t queued = queuedAtPc();
    FUZZ_CHECK(queued <= expected, after + ": " + std::to_string(queued) +
                                       " bytes wait at the PC, expected " +
                                       std::to_string(expected) + " (too few were taken)");
    if (queued == expected) return;
    FUZZ_CHECK(Clock::now() < deadline, after + ": waited for " + std::to_string(expected) +
                                            " bytes at the PC, only " + std::to_string(queued) +
                                            " came (too many were taken)");
    std::this_thread::sleep_for(microseconds(50));
  }
}

void writeToPc(std::string_view bytes) {
  const auto deadline = Clock::now() + kArrivalDeadline;
  while (!bytes.empty()) {
    const ssize_t n = ::write(thePair().master, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    FUZZ_CHECK(n < 0 && (errno == EAGAIN || errno == EINTR), "writing to the PC failed");
    FUZZ_CHECK(Clock::now() < deadline, "the PC's input queue stayed full");
    pollfd p{thePair().master, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
}

bool pcHasSentSomething() {
  pollfd p{thePair().master, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Reads what the PC sent until `count` bytes have come, then makes sure no
// more has.
std::string takeFromPc(std::size_t count, const std::string& during) {
  std::string got;
  const auto deadline = Clock::now() + kArrivalDeadline;
  while (got.size() < count) {
    char chunk[256];
    const ssize_t n = ::read(thePair().master, chunk, std::min(sizeof chunk, count - got.size()));
    if (n > 0) {
      got.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    FUZZ_CHECK(left > 0, during + ": waited for " + std::to_string(count) +
                             " bytes from the PC, got " + visibleBytes(got));
    pollfd p{thePair().master, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  FUZZ_CHECK(!pcHasSentSomething(),
             during + ": the PC sent more than " + std::to_string(count) + " bytes");
  return got;
}

void discardEverything() {
  ::tcflush(thePair().slave, TCIOFLUSH);
  char chunk[4096];
  while (::read(thePair().master, chunk, sizeof chunk) > 0) {
  }
}

// The HP-86B side of one step: the bytes that come late, each burst after
// its pause; and the watch on the exchange, which must end in time.
class LateSender {
 public:
  LateSender(std::string first, microseconds firstPause, std::string second,
             microseconds secondPause, bool rowMustWait, std::string what)
      : what_(std::move(what)) {
    thread_ = std::thread([=, this] {
      std::this_thread::sleep_for(firstPause);
      // Nothing was queued for it: the row may only go after the request.
      if (rowMustWait && pcHasSentSomething()) rowCameEarly_ = true;
      writeToPc(first);
      std::this_thread::sleep_for(secondPause);
      writeToPc(second);
      std::unique_lock lock(mutex_);
      if (!doneChanged_.wait_for(lock, kExchangeDeadline, [this] { return done_; })) {
        fuzzFault(what_ + " did not return within 3 s");
      }
    });
  }
  ~LateSender() { finish(); }

  // The exchange has returned: lets the sender finish its bursts.
  void finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    doneChanged_.notify_all();
    thread_.join();
  }
  bool rowCameEarly() const { return rowCameEarly_; }

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable doneChanged_;
  bool done_ = false;
  bool rowCameEarly_ = false;
  std::thread thread_;
};

// The run of one input: what the HP-86B side has sent so far, and how much
// of it the exchanges have taken.
struct Run {
  std::string sent;
  std::size_t taken = 0;
};

// One step while it runs: the bytes around it and the buffer it is given.
struct Step {
  std::string what;          // for the messages: the step's number and exchange
  const Run* run = nullptr;  // as it was when the step started
  std::size_t ready = 0;     // bytes waiting at the PC when the exchange starts
  std::string late;          // bytes the HP-86B side sends during the exchange
  std::string future;        // everything sent once the late bytes are in
  std::uint8_t flushUntouched = 0;
  std::string text;  // the line a send gives the exchange
  // Exactly the size the exchange is given, so that a write beyond it is
  // caught, and filled with bytes that the stream does not have at those
  // places, so that every byte read into it shows.
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> before;  // the buffer as it was given

  std::uint8_t next(std::size_t at = 0) const {
    return static_cast<std::uint8_t>(future[run->taken + at]);
  }
};

std::uint8_t unlike(std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); }

// A flush leaves only its last byte behind to show how far it got: the
// bytes it may end on are made to tell apart.
void tellFlushEndsApart(Step& step) {
  std::vector<std::uint8_t> used;
  if (step.ready > 0) used.push_back(static_cast<std::uint8_t>(step.run->sent.back()));
  for (char& byte : step.late) {
    auto value = static_cast<std::uint8_t>(byte);
    while (std::find(used.begin(), used.end(), value) != used.end()) ++value;
    used.push_back(value);
    byte = static_cast<char>(value);
  }
  while (std::find(used.begin(), used.end(), step.flushUntouched) != used.end())
    ++step.flushUntouched;
}

// It may end after the last queued byte or after any late one; the byte it
// read last says which. Ending anywhere else leaves bytes queued, which the
// count after the step finds.
std::size_t flushTook(const Step& step) {
  std::size_t took = 0;
  const std::size_t firstLate = step.future.size() - step.late.size();
  if (step.buffer[0] != step.flushUntouched) {
    bool found = false;
    for (std::size_t end = std::max(firstLate, step.run->taken + 1); end <= step.future.size();
         ++end) {
      if (static_cast<std::uint8_t>(step.future[end - 1]) == step.buffer[0]) {
        took = end - step.run->taken;
        found = true;
        break;
      }
    }
    FUZZ_CHECK(found, step.what + ": its last byte " + std::to_string(step.buffer[0]) +
                          " is none that it may have ended on");
  }
  FUZZ_CHECK(std::equal(step.buffer.begin() + 1, step.buffer.end(), step.before.begin() + 1),
             step.what + ": wrote beyond the first byte of its buffer");
  return took;
}

std::size_t receiveTook(const Step& step) {
  std::size_t took = 0;
  while (took < kRowBytes && step.run->taken + took < step.future.size() &&
         step.buffer[took] == step.next(took)) {
    ++took;
  }
  FUZZ_CHECK(
      std::equal(step.buffer.begin() + static_cast<std::ptrdiff_t>(took), step.buffer.end(),
                 step.before.begin() + static_cast<std::ptrdiff_t>(took)),
      step.what + ": row bytes after the " + std::to_string(took) + " read are not what they were");
  FUZZ_CHECK(took >= std::min(kRowBytes, step.ready) && took > 0,
             step.what + ": read " + std::to_string(took) + " bytes with " +
                 std::to_string(step.ready) + " queued");
  return took;
}

// What sets the four exchanges apart: how many bytes may wait for one
// before it starts and come during it, the buffer it is given, the call,
// how many bytes it took (read off its buffer), and what the PC must send.
struct ExchangeRow {
  const char* name;
  std::size_t maxQueued;
  std::size_t maxLate;
  bool waitsForAByte;             // it gets at least one
  bool rowWaitsForIt;             // with nothing queued, the row may only go after the request
  void (*shapeLate)(Step& step);  // nothing, or how the late bytes are chosen
  void (*makeBuffer)(FuzzedDataProvider& input, Step& step);
  bool (*call)(Step& step);
  std::size_t (*took)(const Step& step);
  std::string (*sentByPc)(const Step& step);  // empty: nothing
};

const ExchangeRow kExchanges[] = {
    {"flushLinkInput", 8, 4, false, false, tellFlushEndsApart,
     [](FuzzedDataProvider&, Step& step) {
       step.buffer.assign(16, 0xEE);
       step.buffer[0] = step.flushUntouched;
     },
     [](Step& step) { return flushLinkInput(step.buffer); }, flushTook,
     [](const Step&) { return std::string(); }},
    {"sendLineAwaitAck", 3, 2, true, false, nullptr,
     [](FuzzedDataProvider& input, Step& step) {
       step.text = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 40));
       std::erase(step.text, '\0');  // a line never holds NUL
       step.buffer.assign(1, unlike(step.next()));
     },
     [](Step& step) { return sendLineAwaitAck(step.text, step.buffer); },
     [](const Step& step) {
       FUZZ_CHECK(step.buffer[0] == step.next(),
                  step.what + ": the acknowledgement read is not the next byte sent");
       return std::size_t{1};
     },
     [](const Step& step) { return step.text + "\n"; }},
    {"awaitRequestSendRow", 3, 2, true, true, nullptr,
     [](FuzzedDataProvider& input, Step& step) {
       const std::string row = input.ConsumeBytesAsString(kRowBytes);
       step.buffer.assign(kRowBytes + 1, 0);
       std::copy(row.begin(), row.end(), step.buffer.begin());
       step.buffer[kRowBytes] = unlike(step.next());
     },
     [](Step& step) { return awaitRequestSendRow(step.buffer); },
     [](const Step& step) {
       FUZZ_CHECK(step.buffer[kRowBytes] == step.next(),
                  step.what + ": the request read is not the next byte sent");
       FUZZ_CHECK(
           std::equal(step.buffer.begin(), step.buffer.begin() + kRowBytes, step.before.begin()),
           step.what + ": the row changed");
       return std::size_t{1};
     },
     [](const Step& step) {
       return std::string(step.before.begin(), step.before.begin() + kRowBytes);
     }},
    {"awaitReceiveRow", 120, 60, true, false, nullptr,
     [](FuzzedDataProvider&, Step& step) {
       step.buffer.resize(kRowBytes);
       for (std::size_t i = 0; i < kRowBytes; ++i) {
         step.buffer[i] = step.run->taken + i < step.future.size() ? unlike(step.next(i)) : 0x5A;
       }
     },
     [](Step& step) { return awaitReceiveRow(step.buffer); }, receiveTook,
     [](const Step&) { return std::string(); }},
};

void runStep(FuzzedDataProvider& input, Run& run, int stepNumber) {
  const ExchangeRow& exchange = kExchanges[input.ConsumeIntegralInRange<int>(0, 3)];
  Step step;
  step.what = "step " + std::to_string(stepNumber) + " (" + exchange.name + ")";
  step.run = &run;
  FUZZ_CHECK(!pcHasSentSomething(), step.what + ": the PC sent bytes between two exchanges");

  // Bytes queued before the exchange starts, and bytes that come during it.
  const std::string queued =
      input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, exchange.maxQueued));
  step.late =
      input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, exchange.maxLate));
  const microseconds firstPause(input.ConsumeIntegralInRange<int>(0, 5000));
  const microseconds secondPause(input.ConsumeIntegralInRange<int>(0, 3000));
  const std::size_t split = input.ConsumeIntegralInRange<std::size_t>(0, step.late.size());

  writeToPc(queued);
  run.sent += queued;
  awaitQueuedAtPc(run.sent.size() - run.taken, step.what + " before it started");
  step.ready = run.sent.size() - run.taken;
  if (exchange.waitsForAByte && step.ready == 0 && step.late.empty()) step.late.push_back('\x06');
  if (exchange.shapeLate != nullptr) exchange.shapeLate(step);
  step.future = run.sent + step.late;
  exchange.makeBuffer(input, step);
  step.before = step.buffer;

  bool finished = false;
  {
    LateSender sender(step.late.substr(0, split), firstPause, step.late.substr(split), secondPause,
                      exchange.rowWaitsForIt && step.ready == 0, step.what);
    finished = exchange.call(step);
    sender.finish();
    FUZZ_CHECK(!sender.rowCameEarly(), step.what + ": the row was sent before the request came");
  }
  run.sent = step.future;
  FUZZ_CHECK(finished, step.what + ": returned false on an open link");

  run.taken += exchange.took(step);
  // A flush ends by having the driver discard what came after its last
  // look, which may be any part of the late bytes: none is kept for the
  // next step, and what came after it goes the same way here.
  if (std::string_view(exchange.name) == "flushLinkInput") {
    ::tcflush(thePair().slave, TCIFLUSH);
    run.taken = run.sent.size();
  }
  awaitQueuedAtPc(run.sent.size() - run.taken, step.what + " after it ended");

  // What the PC sent: its line and one LF, its row, or nothing.
  const std::string expected = exchange.sentByPc(step);
  if (expected.empty()) {
    FUZZ_CHECK(!pcHasSentSomething(), step.what + ": sent bytes");
  } else {
    const std::string got = takeFromPc(expected.size(), step.what);
    FUZZ_CHECK(got == expected,
               step.what + ": sent " + visibleBytes(got) + ", not " + visibleBytes(expected));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("HP86_COM1", thePair().slavePath.c_str(), 1);
  // The link reports its opening on the console: not wanted here.
  const int nowhere = ::open("/dev/null", O_WRONLY);
  ::dup2(nowhere, 1);
  ::close(nowhere);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  discardEverything();
  openSerialLink();
  FUZZ_CHECK(linkState() == LinkState::Open, "the link did not open on " + thePair().slavePath);

  Run run;
  const int steps = input.ConsumeIntegralInRange<int>(1, kMaxSteps);
  for (int step = 0; step < steps && input.remaining_bytes() > 0; ++step) runStep(input, run, step);

  closeSerialLink();
  // The next input opens the slave again; a lock left on it would keep it out.
  ::ioctl(thePair().slave, TIOCNXCL);
  return 0;
}
