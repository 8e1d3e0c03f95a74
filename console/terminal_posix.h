// What the two POSIX console files share: the console is fd 0 and fd 1 of
// the terminal (or the pipes) the program was started with.
#pragma once

#include <string_view>

inline constexpr int kConsoleInput = 0;
inline constexpr int kConsoleOutput = 1;

// Writes all of the bytes to the console output, unchanged; a partial write
// or a signal only makes it go on with the rest, any other failure loses
// the text, as on any console.
void writeConsoleBytes(std::string_view bytes);

// Gives the main screen back if the file chooser has the terminal on its
// alternate screen; async-signal-safe, for the hang-up clean-up and the
// chooser's own signal handlers.
void leaveChooserScreen();
