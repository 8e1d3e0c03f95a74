// The end clean-up of both programs: closes the link and every file still
// open. Runs at the end of a run and on the console's close event; safe to
// call twice and from the close-event thread.
#pragma once

void finishRun();
