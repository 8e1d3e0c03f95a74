// The lines that tell how the port's opening went.
#include "run/port_report.h"

// Turns the outcome of opening the port into two lines, chosen by report.opened, which
// printPortReport then prints in order.
std::vector<std::string> portReportLines(const PortReport& report, ConsoleStream failureStream) {
  if (!report.opened) {
    return {"Error, can't open the serial port: " +
                outsideText(report.name, TextSource::FileName, failureStream),
            "   " + outsideText(report.device, TextSource::FileName, failureStream) + ": " +
                report.problem};
  }
  // failureStream plays no part here: the name is made for outsideText's default stream.
  return {"SerialPort " + outsideText(report.name, TextSource::FileName) + " opened with success",
          "Speed is set to " + decimalText(report.speed)};
}

// Overrides the Errors default, since here even the failure lines go to the output.
void printPortReport(const PortReport& report) {
  for (const std::string& line : portReportLines(report, ConsoleStream::Output)) printLine(line);
}
