// The commands both programs run instead of the menu: each file in turn,
// no chooser, nothing read from the input, an exit code that says how it
// went (kExitDone, kExitFailed, kExitInterrupted).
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
// send-picture: each picture as menu entry 2, its header checked first; a
// picture that is not a ready one-bit 400 x 240 BMP is converted first.
int runSendPictureCommand(const CommandLine& commandLine, const ProgramAbout& about);
// FILE... with no command word (files dropped on hp86xfer): each file in
// turn, a picture (by its first bytes, PNG, JPEG, GIF, BMP, PNM) as
// send-picture sends it, anything else as send-text.
int runSendFilesCommand(const CommandLine& commandLine, const ProgramAbout& about);
// get-picture: one picture from the HP-86B into the file, as menu entry 3;
// a PNG of it when the name ends in .png.
int runGetPictureCommand(const CommandLine& commandLine, const ProgramAbout& about);
// convert IN OUT: a picture to the screen BMP (to a PNG of it when OUT ends
// in .png), and --preview's PNG; no port, no console window.
int runConvertCommand(const CommandLine& commandLine, const ProgramAbout& about);
