// The end clean-up of both programs: closes the link and the line log.
// Runs at the end of a run, a stopped one too (the transfer's files are
// closed by their owners as the flow unwinds); safe to call twice.
#pragma once

#include <string_view>

void finishRun();

// The end of a run's console: a blank line, "ENTER to quit..." and the wait
// for Enter (or the end of the input).
void waitForEnterToQuit();

// The file chosen for the transfer is the line log's own: says so, waits
// for Enter as a run's end does, cleans up and yields the exit code 1.
int endWithLogRefused(std::string_view path);

// Whether a stop was asked for (Ctrl+C, the terminal hanging up, a request
// to end, the console window closed): the flows have said no more.
bool stopAsked();
// For main, after a stop: the clean-up, then the end the stop asks for
// (the signal itself on POSIX, the exit code on Windows).
int endAfterStop();
