// The commands both programs run instead of the menu: each file in turn,
// no chooser, nothing read from the input, an exit code that says how it
// went (kExitDone, kExitFailed; a stop request is main's to end with). The
// picture commands, which only hp86xfer has, are in run/picture_commands.h.
#pragma once

#include <string>
#include <string_view>

#include "run/command_line.h"

// The name the HP-86B stores a text under when --name gives none: the
// file's name without its last extension, as it stands ("fan.bas" gives
// "fan", "a.b.txt" "a.b", ".profile" stays itself).
std::string hpNameFor(std::string_view path);

// send-text (hp86textsend FILE...): each text file as menu entry 1 puts it
// on the line, under --name or hpNameFor.
int runSendTextCommand(const CommandLine& commandLine, const ProgramAbout& about);
