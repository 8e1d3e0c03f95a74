// The commands of hp86xfer that take pictures (its own library, so that
// hp86textsend, which converts none, links no picture code).
#pragma once

#include "run/command_line.h"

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
