// What the preloaded discard_marks library writes to a program's standard
// output each time the program throws away what waits in a terminal's input.
#pragma once

#include <string_view>

namespace e2e {

inline constexpr std::string_view kDiscardMark = "<input discarded>";

}  // namespace e2e
