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

// The terminal's alternate screen, where the file chooser draws: entering
// it clears nothing on the main screen, and leaving it gives the main
// screen back as it was. Both are async-signal-safe (a write and a flag),
// for the hang-up clean-up and the chooser's own signal handlers; leaving
// when it is not entered writes nothing.
void enterAlternateScreen();
void leaveAlternateScreen();
