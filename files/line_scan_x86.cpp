// The line-end count in 32-byte lanes, on x86 processors that have AVX2:
// the survey's scan then costs half. A target attribute and a processor
// query that no other processor's compiler knows, hence a file of its own.
#include "files/line_scan_steps.h"

namespace line_scan_steps {

using WideLanes = std::uint8_t __attribute__((vector_size(32)));

[[gnu::target("avx2")]] std::size_t countWideSteps(const std::uint8_t* data, std::size_t size,
                                                   LineEndBytes& found) {
  return countSteps<WideLanes>(data, size, found);
}

bool haveWideLanes() {
  static const bool have = __builtin_cpu_supports("avx2") != 0;
  return have;
}

}  // namespace line_scan_steps
