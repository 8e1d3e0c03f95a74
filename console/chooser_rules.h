// The file chooser's rules that need neither a terminal nor a folder: the
// pattern entries and what they match, the order of a listing, the name
// field's editing, and the texts a row shows. The terminal chooser draws
// and reads keys around them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PatternEntry {
  std::string label;
  std::vector<std::string> globs;
};

// "label|pattern|label|pattern": a pattern field may hold several globs
// split by ';'. A label with no pattern after it is no entry. The text ends
// at its first NUL.
std::vector<PatternEntry> patternEntries(std::optional<std::string_view> pattern);

// '*' any run of bytes, '?' any one byte, ASCII letters in either case.
bool globMatches(std::string_view glob, std::string_view name);
// Any of the entry's globs matches; a glob ending in ".*" also takes a name
// with no dot at all, so that "All files (*.*)" lists every file.
bool entryMatches(const PatternEntry& entry, std::string_view name);

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};

// Names in natural order: runs of digits compare by their value
// ("dir_2" before "dir_10"), everything else byte by byte with ASCII case
// ignored; names equal by that compare by their bytes.
bool naturalBefore(std::string_view a, std::string_view b);
// Folders before files, each in natural order.
bool entryBefore(const FolderEntry& a, const FolderEntry& b);

// A name as the list shows it: a folder with a '/' after it.
std::string listedName(const FolderEntry& entry);

// The first entry whose listed name starts with the typed text (ASCII case
// ignored); none for an empty text or when no entry does.
std::optional<std::size_t> firstEntryStartingWith(const std::vector<FolderEntry>& listing,
                                                  std::string_view typed);

// The "File name:" field: its bytes and the cursor, a byte offset that
// always sits at the start of a UTF-8 character.
struct NameField {
  std::string text;
  std::size_t cursor = 0;
};

void insertAtCursor(NameField& field, std::string_view typed);
void eraseBeforeCursor(NameField& field);  // Backspace
void eraseAtCursor(NameField& field);      // Delete
void moveCursorLeft(NameField& field);
void moveCursorRight(NameField& field);
void clearField(NameField& field);
// How many characters the text before the cursor takes on the screen.
std::size_t cursorColumn(const NameField& field);

// The number of characters of a UTF-8 text (continuation bytes take no
// column of their own).
std::size_t characterCount(std::string_view text);

// What fits of a text in columns characters: the whole text, or, when it
// is wider, as many characters as leave one column for the mark that shows
// it was cut (cut is set then).
std::string_view widthPart(std::string_view text, std::size_t columns, bool& cut);

// The part of the name field that fits in columns characters, chosen so
// that the cursor stays in view, and the cursor's column within it.
struct FieldView {
  std::string_view shown;
  std::size_t cursor = 0;
};
FieldView fieldView(const NameField& field, std::size_t columns);

// Which entries a list that does not fit shows, counted from 1:
// "12-31 of 343" for rows entries from index top of total.
std::string positionText(std::size_t top, std::size_t rows, std::size_t total);
