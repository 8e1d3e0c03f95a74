// What the files of the Wine session share: the clock, the pause between
// two looks at something waited for, and small helpers on the environment,
// links and words. For the session's own files only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wine {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Pause between two looks at something a test waits for.
inline constexpr auto kPollPause = 100ms;

std::optional<std::string> environment(const char* name);
std::optional<std::string> linkTarget(const std::string& path);
// The path with every link followed; nothing when it leads nowhere.
std::optional<std::string> resolved(const std::string& path);
// Replaces the link in one step, so that it never points nowhere.
bool relink(const std::string& link, const std::string& target);
// The words of a command's output, split at blanks and line ends.
std::vector<std::string> wordsOf(std::string_view line);

}  // namespace wine
