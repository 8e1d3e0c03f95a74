// The line-end count on processors with no lanes wider than 16 bytes that
// the program knows of: the wide count is the narrow one.
#include "files/line_scan_steps.h"

namespace line_scan_steps {

std::size_t countWideSteps(const std::uint8_t* data, std::size_t size, LineEndBytes& found) {
  return countNarrowSteps(data, size, found);
}

bool haveWideLanes() { return false; }

}  // namespace line_scan_steps
