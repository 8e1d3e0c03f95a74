// What one key does to the terminal file chooser: the selection, the name
// field, the folder shown, the choice. No terminal here: the keys come in
// already decoded and the page height is given, so that the same table of
// cases runs on every platform.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console/chooser_rules.h"
#include "console/console.h"

enum class Key {
  Up,
  Down,
  Left,
  Right,
  PageUp,
  PageDown,
  Home,
  End,
  Enter,
  Tab,
  Escape,
  Backspace,
  Delete,
  ClearName,
  Interrupt,
  Suspend,
  Typed,
  Redraw,
  Ignored,
  InputGone,
};

// Everything the chooser shows and works on.
struct Chooser {
  std::string caption;
  ChosenFile chosenFile = ChosenFile::MayBeNew;
  std::vector<PatternEntry> patterns;
  std::size_t patternIndex = 0;
  std::filesystem::path folder;
  std::vector<FolderEntry> listing;
  std::size_t selected = 0;
  std::size_t top = 0;
  NameField typedName;
  std::string notice;
};

// Lists the folder into the chooser (its subfolders, with ".." first except
// at the root, then the files the selected pattern takes, in natural order)
// and selects the first entry. A folder that cannot be read leaves the
// chooser as it was, with a notice.
bool openFolder(Chooser& chooser, const std::filesystem::path& folder);

// The typed text as a full path: relative to the folder unless absolute.
std::string fullPath(const std::filesystem::path& folder, std::string_view typed);
std::string tooLongNotice(const std::string& path);

enum class Outcome { Stay, Chosen, Cancelled };

// One key's work on the chooser; pageRows is how many entries the list
// shows at once (Page Up and Page Down move by it). For Key::Typed the
// bytes typed are in typed; a choice puts its full path in result.
Outcome applyKey(Chooser& chooser, Key key, std::string_view typed, std::size_t pageRows,
                 std::string& result);
