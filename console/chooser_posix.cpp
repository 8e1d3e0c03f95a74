// The file chooser on a POSIX terminal.
#include "console/console.h"

std::string chooseFile(std::optional<std::string_view>, std::optional<std::string_view>) {
  return {};
}
