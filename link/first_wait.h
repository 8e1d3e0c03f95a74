// The first wait of a transfer: the reminder shown while the HP-86B has
// not answered yet, and the --wait limit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The next wait for the HP-86B's answer is the first of a transfer, begun
// once the user was told to press the key: when it has lasted
// kWaitHintDelay with nothing come, hint is called once (inside the wait)
// and the wait goes on. Only that one wait can call it.
// With a limit (a command's --wait) the wait also gives up once it has
// lasted that long with nothing come: the exchange yields false with the
// link still open, and firstWaitGaveUp says why.
inline constexpr std::chrono::seconds kWaitHintDelay{15};
struct FirstWait {
  std::function<void()> hint;
  std::optional<std::chrono::seconds> limit;
};
void armFirstWait(FirstWait wait);
// Whether the wait armed last gave up at its limit.
bool firstWaitGaveUp();

// The first wait of a transfer for key in program: its hint reminds the
// person watching of the key, the cable and the cable check, on a
// terminal or console window only (printPersonLine).
FirstWait keyReminderWait(std::string_view key, std::string_view program,
                          std::optional<std::chrono::seconds> limit = std::nullopt);
