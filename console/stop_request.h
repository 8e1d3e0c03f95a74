// Stopping a run: Ctrl+C, the terminal hanging up, a request to end
// (SIGTERM, SIGQUIT), the console window closed. This is their one owner:
// the signal handlers (POSIX) and the console's control handler (Windows)
// only note the request and wake the main thread's blocking call. Every
// wait and read that could block for long looks at stopRequested() and
// comes back as stopped; the flows then unwind through the owners of the
// files and the terminal, and main says its line, closes the link and
// ends with endStoppedRun.
#pragma once

enum class StopReason { None, Interrupt, HangUp, Terminate, Quit, Close };

// From now on the stop signals and events are noted instead of ending the
// process at once; openConsole and openCommandConsole call it.
void watchStopRequests();

// The first stop asked for since watchStopRequests, or None.
StopReason stopRequested();

// A stop the main thread found itself (the terminal hung up under a read):
// noted as if its signal had come. A stop already noted stays.
void requestStop(StopReason reason);

// For main alone, after its clean-up and its last line: ends the process
// as the stop asks. POSIX: by the signal itself (its default action put
// back and the signal raised again), so that a shell running the program
// in a loop sees it stopped and stops too; nothing is returned. Windows:
// lets a close event that waits for the clean-up go on, and yields the
// exit code main returns (130 for Ctrl+C and Ctrl+Break).
int endStoppedRun(StopReason reason);
