// The end clean-up of both programs: closes the link and every file still
// open. Runs at the end of a run and on the console's close event; safe to
// call twice and from the close-event thread.
#pragma once

#include <string_view>

void finishRun();

// The file chosen for the transfer is the line log's own: says so, waits
// for Enter as a run's end does, cleans up and yields the exit code 1.
int endWithLogRefused(std::string_view path);
