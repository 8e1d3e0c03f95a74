// What the Linux backend reads of /sys and /dev, from any root laid out
// the same way, so that tests reach it with a folder of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_list.h"

// The Linux listing read from sysRoot (normally /sys) and devRoot (/dev, for
// the /dev/serial/by-id names): the ttys with a device behind them, except
// UART slots where no chip was found.
std::vector<SerialPortInfo> listSysfsSerialPorts(const std::filesystem::path& sysRoot,
                                                 const std::filesystem::path& devRoot);

// The system console, as sysRoot (normally /sys) lists the active ones in
// class/tty/console/active, whose device has the numbers given
// ("204:64"): its name ("ttyAMA0"), or nothing when no console has them.
std::optional<std::string> systemConsoleWithNumbers(const std::filesystem::path& sysRoot,
                                                    std::string_view deviceNumbers);
