// The file chooser's rules that need neither a terminal nor a folder.
#include "console/chooser_rules.h"

#include <algorithm>

#include "console/console.h"

namespace {

// Pure functions over text and small structs that decide what the chooser lists, in which order,
// and how its name field is edited and cut to width. Pattern text is split into entries whose
// globs are matched byte by byte against names, while listings are ordered by a natural comparison
// with a byte-order tie-break. The field and width functions all count characters by skipping
// UTF-8 continuation bytes, so cursor moves, erasing and cutting agree on where a character
// starts. No state is kept between calls; the editing functions change the NameField they are
// given.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// The run of digits starting at position at, without its leading zeros.
std::string_view digitRun(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == '0' && at + 1 < text.size() && isDigit(text[at + 1])) ++at;
  // The last zero of a run stays, so "000" yields "0" rather than an empty run.
  const std::size_t start = at;
  while (at < text.size() && isDigit(text[at])) ++at;
  return text.substr(start, at - start);
}

// Negative, zero or positive as a sorts before, with or after b, digit
// runs by value and the rest with ASCII case ignored.
int naturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const std::string_view x = digitRun(a, i);
      const std::string_view y = digitRun(b, j);
      // Without leading zeros the longer run is the larger number.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      // Runs of equal length order as text just as they do as numbers, so no conversion is needed
      // and a very long run cannot overflow.
      const int digits = x.compare(y);
      if (digits != 0) return digits;
      continue;
    }
    // Bytes compare unsigned, so that names in UTF-8 sort after plain ASCII.
    const auto x = static_cast<unsigned char>(lowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(lowerAscii(b[j]));
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  // One text is used up first, so the shorter goes before the longer: "dir" before "dir2".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Where the character of the given number starts, or the text's size when
// it has fewer.
std::size_t byteOffsetOf(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isContinuation(text[i])) continue;
    if (seen == characters) return i;
    ++seen;
  }
  return text.size();
}

}  // namespace

std::vector<PatternEntry> patternEntries(std::optional<std::string_view> pattern) {
  std::vector<PatternEntry> entries;
  if (!pattern) return entries;
  std::vector<std::string_view> fields;
  std::string_view rest = *pattern;
  rest = rest.substr(0, rest.find('\0'));
  // "C|*.c;*.h|Rest" splits into three fields and gives one entry, "C" with two globs; "Rest" has
  // no partner and is dropped below.
  while (!rest.empty()) {
    const std::size_t bar = rest.find('|');
    fields.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    PatternEntry entry{std::string(fields[i]), {}};
    std::string_view globs = fields[i + 1];
    while (true) {
      const std::size_t semicolon = globs.find(';');
      const std::string_view glob = globs.substr(0, semicolon);
      // Empty pieces, as in "*.c;;*.h", are skipped; a label with an empty pattern field still
      // becomes an entry, one that matches no name.
      if (!glob.empty()) entry.globs.emplace_back(glob);
      if (semicolon == std::string_view::npos) break;
      globs.remove_prefix(semicolon + 1);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Scans greedily and, on a mismatch, goes back to the latest '*' and lets it take one more byte.
// With "*.c" and "a.b.c", the first dot matches but 'b' fails against 'c', so the star grows until
// it covers "a.b".
bool globMatches(std::string_view glob, std::string_view name) {
  std::size_t g = 0;
  std::size_t n = 0;
  std::size_t starAt = std::string_view::npos;
  std::size_t resumeAt = 0;
  while (n < name.size()) {
    if (g < glob.size() && glob[g] == '*') {
      starAt = g++;
      resumeAt = n;
    } else if (g < glob.size() && (glob[g] == '?' || lowerAscii(glob[g]) == lowerAscii(name[n]))) {
      ++g;
      ++n;
    } else if (starAt != std::string_view::npos) {
      g = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool entryMatches(const PatternEntry& entry, std::string_view name) {
  for (const std::string& glob : entry.globs) {
    if (globMatches(glob, name)) return true;
    // "Makefile" is tried again as "Makefile.", which "*.*" matches; likewise "lib.*" takes "lib"
    // but not "libx".
    if (glob.size() >= 2 && glob.compare(glob.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string_view::npos && globMatches(glob, std::string(name) + ".")) {
      return true;
    }
  }
  return false;
}

bool naturalBefore(std::string_view a, std::string_view b) {
  const int order = naturalCompare(a, b);
  if (order != 0) return order < 0;
  // Names such as "a01" and "a1" tie in natural order; comparing their bytes keeps the order of a
  // listing definite.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

bool entryBefore(const FolderEntry& a, const FolderEntry& b) {
  if (a.isFolder != b.isFolder) return a.isFolder;
  return naturalBefore(a.name, b.name);
}

std::string listedName(const FolderEntry& entry) {
  return entry.isFolder ? entry.name + "/" : entry.name;
}

std::optional<std::size_t> firstEntryStartingWith(const std::vector<FolderEntry>& listing,
                                                  std::string_view typed) {
  if (typed.empty()) return std::nullopt;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    // Comparing with the listed name lets "src/" find the folder "src" and pass over a file of
    // that name.
    if (startsWithIgnoringAsciiCase(listedName(listing[i]), typed)) return i;
  }
  return std::nullopt;
}

// The cursor must not lie beyond the text, or the insert throws.
void insertAtCursor(NameField& field, std::string_view typed) {
  field.text.insert(field.cursor, typed);
  field.cursor += typed.size();
}

void eraseBeforeCursor(NameField& field) {
  const std::size_t end = field.cursor;
  // The move finds where the previous character starts, so all its bytes go together; at the start
  // of the text nothing is erased.
  moveCursorLeft(field);
  field.text.erase(field.cursor, end - field.cursor);
}

void eraseAtCursor(NameField& field) {
  const std::size_t start = field.cursor;
  moveCursorRight(field);
  field.text.erase(start, field.cursor - start);
  field.cursor = start;
}

void moveCursorLeft(NameField& field) {
  while (field.cursor > 0) {
    --field.cursor;
    if (!isContinuation(field.text[field.cursor])) break;
  }
}

void moveCursorRight(NameField& field) {
  if (field.cursor >= field.text.size()) return;
  ++field.cursor;
  while (field.cursor < field.text.size() && isContinuation(field.text[field.cursor])) {
    ++field.cursor;
  }
}

void clearField(NameField& field) {
  field.text.clear();
  field.cursor = 0;
}

std::size_t cursorColumn(const NameField& field) {
  return characterCount(std::string_view(field.text).substr(0, field.cursor));
}

std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); }));
}

std::string_view widthPart(std::string_view text, std::size_t columns, bool& cut) {
  cut = characterCount(text) > columns;
  if (!cut) return text;
  // Eight characters in five columns give four, leaving the fifth for the mark; the test for zero
  // keeps the subtraction from wrapping.
  return text.substr(0, byteOffsetOf(text, columns > 0 ? columns - 1 : 0));
}

// Needs at least one column, and the returned view points into the field's text, so it holds only
// until that text changes. With the cursor at column 12 and 10 columns, the view starts at
// character 3 and the cursor shows at column 9.
FieldView fieldView(const NameField& field, std::size_t columns) {
  const std::string_view text = field.text;
  const std::size_t cursor = cursorColumn(field);
  // The cursor may sit after the last character, which needs a column too.
  const std::size_t first = cursor >= columns ? cursor - columns + 1 : 0;
  const std::size_t start = byteOffsetOf(text, first);
  const std::string_view rest = text.substr(start);
  return {rest.substr(0, byteOffsetOf(rest, columns)), cursor - first};
}

std::string positionText(std::size_t top, std::size_t rows, std::size_t total) {
  // Capped at the total, so a page reaching past the end still names the last entry.
  const std::size_t last = std::min(top + rows, total);
  return std::to_string(top + 1) + "-" + std::to_string(last) + " of " + std::to_string(total);
}
