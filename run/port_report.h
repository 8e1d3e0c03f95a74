// What both programs say of the port's opening, made from the link's
// report of it.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "link/serial_link.h"

// The report as console lines: the two success lines, or the error line
// and, indented, the device and why it would not open. The name and the
// device come from the command line or the environment: shown as the
// console shows any name from outside, the failure lines made for
// failureStream, where the caller prints them.
std::vector<std::string> portReportLines(const PortReport& report,
                                         ConsoleStream failureStream = ConsoleStream::Errors);

// A run with the console: the report's lines on its output.
void printPortReport(const PortReport& report);
