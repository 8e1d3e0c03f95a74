// What one key does to the terminal file chooser, written once for every
// platform; the terminal half draws the chooser and decodes the keys.
#include "console/chooser_keys.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The folder's subfolders (with ".." first, except at the root), then its
// files that the selected pattern takes, in natural order. No pattern
// entries at all means every file. A folder that cannot be read is no
// listing at all, not an empty one.
bool listFolder(const fs::path& folder, const PatternEntry* filter,
                std::vector<FolderEntry>& listing) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return false;
  std::vector<FolderEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    std::error_code statusError;
    FolderEntry entry{it->path().filename().string(), it->is_directory(statusError)};
    if (entry.isFolder || filter == nullptr || entryMatches(*filter, entry.name)) {
      entries.push_back(std::move(entry));
    }
  }
  std::sort(entries.begin(), entries.end(), entryBefore);
  listing.clear();
  if (folder != folder.root_path()) listing.push_back({"..", true});
  listing.insert(listing.end(), entries.begin(), entries.end());
  return true;
}

const PatternEntry* selectedPattern(const Chooser& chooser) {
  return chooser.patterns.empty() ? nullptr : &chooser.patterns[chooser.patternIndex];
}

}  // namespace

std::string fullPath(const fs::path& folder, std::string_view typed) {
  const fs::path name{std::string(typed)};
  const fs::path joined = name.is_absolute() ? name : folder / name;
  return joined.lexically_normal().string();
}

std::string tooLongNotice(const std::string& path) {
  return "Path too long: " + std::to_string(path.size()) + " bytes, at most " +
         std::to_string(kMaxPathBytes);
}

bool openFolder(Chooser& chooser, const fs::path& folder) {
  std::vector<FolderEntry> listing;
  if (!listFolder(folder, selectedPattern(chooser), listing)) {
    chooser.notice = "Can't read the folder " + folder.string();
    return false;
  }
  chooser.folder = folder;
  chooser.listing = std::move(listing);
  chooser.selected = 0;
  chooser.top = 0;
  return true;
}

namespace {

void moveSelection(Chooser& chooser, long by) {
  if (chooser.listing.empty()) return;
  const long last = static_cast<long>(chooser.listing.size()) - 1;
  const long target = std::clamp(static_cast<long>(chooser.selected) + by, 0L, last);
  chooser.selected = static_cast<std::size_t>(target);
}

// After an edit of the name, the list goes to the first entry that starts
// with it, as in any list one types into.
void followTypedName(Chooser& chooser) {
  const std::optional<std::size_t> match =
      firstEntryStartingWith(chooser.listing, chooser.typedName.text);
  if (match) chooser.selected = *match;
}

// A full path is the choice only when it fits the path buffer.
Outcome choose(Chooser& chooser, const std::string& path, std::string& result) {
  if (path.size() > kMaxPathBytes) {
    chooser.notice = tooLongNotice(path);
    return Outcome::Stay;
  }
  result = path;
  return Outcome::Chosen;
}

// Enter on the typed name: an existing folder is opened; anything else is
// the choice as long as its folder exists, and, for a file to send, the
// file itself.
Outcome takeTypedName(Chooser& chooser, std::string& result) {
  const std::string path = fullPath(chooser.folder, chooser.typedName.text);
  std::error_code error;
  if (fs::is_directory(path, error)) {
    if (openFolder(chooser, fs::path(path).lexically_normal())) clearField(chooser.typedName);
    return Outcome::Stay;
  }
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) parent = chooser.folder;
  if (!fs::is_directory(parent, error)) {
    chooser.notice = "Folder not found: " + parent.string();
    return Outcome::Stay;
  }
  if (chooser.chosenFile == ChosenFile::MustExist && !fs::exists(path, error)) {
    chooser.notice = "No such file: " + chooser.typedName.text;
    return Outcome::Stay;
  }
  return choose(chooser, path, result);
}

Outcome takeSelection(Chooser& chooser, std::string& result) {
  if (chooser.listing.empty()) return Outcome::Stay;
  const FolderEntry& entry = chooser.listing[chooser.selected];
  if (entry.name == "..") {
    openFolder(chooser, chooser.folder.parent_path());
    return Outcome::Stay;
  }
  const fs::path path = chooser.folder / entry.name;
  if (entry.isFolder) {
    openFolder(chooser, path);
    return Outcome::Stay;
  }
  return choose(chooser, path.string(), result);
}

// Home and End edit the name while there is one, and move the list
// otherwise.
void goToEnd(Chooser& chooser, bool last) {
  NameField& field = chooser.typedName;
  if (field.text.empty()) {
    const auto all = static_cast<long>(chooser.listing.size());
    moveSelection(chooser, last ? all : -all);
  } else {
    field.cursor = last ? field.text.size() : 0;
  }
}

}  // namespace

Outcome applyKey(Chooser& chooser, Key key, std::string_view typed, std::size_t pageRows,
                 std::string& result) {
  const auto page = static_cast<long>(pageRows);
  chooser.notice.clear();
  switch (key) {
    case Key::Up:
      moveSelection(chooser, -1);
      return Outcome::Stay;
    case Key::Down:
      moveSelection(chooser, 1);
      return Outcome::Stay;
    case Key::PageUp:
      moveSelection(chooser, -page);
      return Outcome::Stay;
    case Key::PageDown:
      moveSelection(chooser, page);
      return Outcome::Stay;
    case Key::Home:
    case Key::End:
      goToEnd(chooser, key == Key::End);
      return Outcome::Stay;
    case Key::Left:
      moveCursorLeft(chooser.typedName);
      return Outcome::Stay;
    case Key::Right:
      moveCursorRight(chooser.typedName);
      return Outcome::Stay;
    case Key::Tab:
      if (!chooser.patterns.empty()) {
        chooser.patternIndex = (chooser.patternIndex + 1) % chooser.patterns.size();
        openFolder(chooser, chooser.folder);
      }
      return Outcome::Stay;
    case Key::Backspace:
      eraseBeforeCursor(chooser.typedName);
      followTypedName(chooser);
      return Outcome::Stay;
    case Key::Delete:
      eraseAtCursor(chooser.typedName);
      followTypedName(chooser);
      return Outcome::Stay;
    case Key::ClearName:
      clearField(chooser.typedName);
      return Outcome::Stay;
    case Key::Typed:
      insertAtCursor(chooser.typedName, typed);
      followTypedName(chooser);
      return Outcome::Stay;
    case Key::Enter:
      return chooser.typedName.text.empty() ? takeSelection(chooser, result)
                                            : takeTypedName(chooser, result);
    case Key::Escape:
    case Key::InputGone:
    case Key::Interrupt:
      return Outcome::Cancelled;
    case Key::Suspend:
    case Key::Redraw:
    case Key::Ignored:
      return Outcome::Stay;
  }
  return Outcome::Stay;
}
