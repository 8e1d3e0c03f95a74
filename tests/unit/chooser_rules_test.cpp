// The file chooser's rules: which names a pattern takes, the order of a
// listing, what typing moves the list to, the name field's editing and the
// texts that rows show.
#include "console/chooser_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- patterns

TEST(PatternEntries, LabelAndGlobPairs) {
  // The text is cut at '|' into label, pattern, label, pattern. A pattern is cut again at ';' and
  // empty pieces are dropped, so "*.bmp;*.BMP;;" gives two globs. "Dangling" is a fifth piece with
  // no partner.
  const std::vector<PatternEntry> entries =
      patternEntries("Text (*.txt)|*.txt|Pictures|*.bmp;*.BMP;;|Dangling");
  ASSERT_EQ(entries.size(), 2u) << "a label with no pattern after it is no entry";
  EXPECT_EQ(entries[0].label, "Text (*.txt)");
  EXPECT_EQ(entries[0].globs, std::vector<std::string>{"*.txt"});
  EXPECT_EQ(entries[1].label, "Pictures");
  EXPECT_EQ(entries[1].globs, (std::vector<std::string>{"*.bmp", "*.BMP"}));
}

TEST(PatternEntries, AbsentEmptyAndCutAtNul) {
  EXPECT_TRUE(patternEntries(std::nullopt).empty());
  EXPECT_TRUE(patternEntries("").empty());
  // The length is given because a view made from the literal alone would end at the NUL and
  // patternEntries would not meet it. 11 is five bytes, the NUL and five more.
  const std::vector<PatternEntry> entries = patternEntries(std::string_view("A|*.a\0B|*.b", 11));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "A");
}

struct MatchCase {
  const char* glob;
  const char* name;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.glob << " on " << c.name; }

class GlobMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(GlobMatch, AsAnEntryOfItsOwn) {
  // Wraps the one glob in an entry, so the rule is tested through entryMatches; the label is only
  // a filler.
  const PatternEntry entry{"label", {GetParam().glob}};
  EXPECT_EQ(entryMatches(entry, GetParam().name), GetParam().matches);
}

// Case is ignored both ways: *.txt takes "A.TXT" and *.BMP takes "shot.bmp". '?' stands for
// exactly one character, '*' for none or more: in "axxbyyc" the stars of a*b*c take "xx" and "yy",
// while "axxbyy" fails for want of the last 'c'. A final ".*" also takes a name with no dot, so
// *.* matches "README" and x.* matches "x".
INSTANTIATE_TEST_SUITE_P(
    Rules, GlobMatch,
    testing::Values(MatchCase{"*.txt", "a.txt", true}, MatchCase{"*.txt", "A.TXT", true},
                    MatchCase{"*.txt", "a.txt.bak", false}, MatchCase{"*.txt", ".txt", true},
                    MatchCase{"*.BMP", "shot.bmp", true}, MatchCase{"?.txt", "ab.txt", false},
                    MatchCase{"?.txt", "b.txt", true}, MatchCase{"a*b*c", "axxbyyc", true},
                    MatchCase{"a*b*c", "axxbyy", false}, MatchCase{"*", "", true},
                    MatchCase{"*.*", "README", true}, MatchCase{"*.*", "a.b", true},
                    MatchCase{"x.*", "x", true}, MatchCase{"x.*", "y", false},
                    MatchCase{"*.txt", "\xC3\xA9t\xC3\xA9.txt", true}));

// ------------------------------------------------------------------- order

TEST(ListingOrder, FoldersFirstThenNaturalOrder) {
  // Mixed on purpose, so that the expected order comes from entryBefore and not from the order
  // given here.
  std::vector<FolderEntry> entries = {
      {"b.txt", false}, {"dir_10", true},     {"file10.txt", false}, {"Dir_2", true},
      {"a.txt", false}, {"file2.txt", false}, {"file02.txt", false}, {"\xC3\xA9.txt", false},
      {"Z.txt", false}, {"dir_1", true}};
  std::sort(entries.begin(), entries.end(), entryBefore);
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) names.push_back(entry.name);
  // "Dir_2" stands between "dir_1" and "dir_10" because case is ignored and digits compare by
  // value. "file02.txt" and "file2.txt" have equal numbers, so the one with the leading zero goes
  // first. "\xC3\xA9.txt" begins with a byte above ASCII and comes after "Z.txt".
  EXPECT_EQ(names,
            (std::vector<std::string>{"dir_1", "Dir_2", "dir_10", "a.txt", "b.txt", "file02.txt",
                                      "file2.txt", "file10.txt", "Z.txt", "\xC3\xA9.txt"}));
}

struct OrderCase {
  const char* first;
  const char* second;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.first << " < " << c.second; }

class NaturalOrder : public testing::TestWithParam<OrderCase> {};

// Both directions are checked, since std::sort needs an order in which two names are never each
// before the other.
TEST_P(NaturalOrder, FirstBeforeSecondAndNotTheOtherWay) {
  EXPECT_TRUE(naturalBefore(GetParam().first, GetParam().second));
  EXPECT_FALSE(naturalBefore(GetParam().second, GetParam().first));
}

// The 20 and 21 digit numbers do not fit in 64 bits, so digit runs cannot be compared by
// converting them to such an integer. Leading zeros and case decide only between names that are
// otherwise equal: "a01" goes before "a1" and "ABC" before "abc", but "v1" goes before "v01.x"
// because it ends first.
INSTANTIATE_TEST_SUITE_P(Pairs, NaturalOrder,
                         testing::Values(OrderCase{"dir_2", "dir_10"}, OrderCase{"a9", "a10"},
                                         OrderCase{"a", "a1"}, OrderCase{"a1b", "a1c"},
                                         OrderCase{"x2y9", "x2y10"}, OrderCase{"v1", "v01.x"},
                                         OrderCase{"a01", "a1"},
                                         OrderCase{"99999999999999999999", "100000000000000000000"},
                                         OrderCase{"ABC", "abc"}, OrderCase{"abc", "abd"},
                                         OrderCase{"Zeta", "\xC3\xA9"}, OrderCase{"1", "a"}));

// The other half of what std::sort asks of a comparison: equal names must give false.
TEST(NaturalOrder, ANameIsNotBeforeItself) { EXPECT_FALSE(naturalBefore("dir_10", "dir_10")); }

// -------------------------------------------------------------- type-ahead

TEST(TypeAhead, FirstListedNameThatStartsWithTheText) {
  const std::vector<FolderEntry> listing = {
      {"..", true}, {"Sub", true}, {"sub2", true}, {"a.txt", false}, {"sub.txt", false}};
  struct Case {
    const char* typed;
    std::optional<std::size_t> entry;
  };
  // The first match in listing order wins, ignoring case, so "s" gives 1, "Sub", and not 2. A
  // folder counts with its slash: "sub/" still finds entry 1, while "sub." passes over the folders
  // and finds "sub.txt" at 4. Empty text finds nothing rather than everything.
  for (const Case& c : {Case{"s", 1}, Case{"SUB", 1}, Case{"sub/", 1}, Case{"sub2", 2},
                        Case{"sub.", 4}, Case{"a", 3}, Case{"..", 0}, Case{"", std::nullopt},
                        Case{"x", std::nullopt}, Case{"sub/x", std::nullopt}}) {
    EXPECT_EQ(firstEntryStartingWith(listing, c.typed), c.entry) << "typed \"" << c.typed << '"';
  }
}

// -------------------------------------------------------------- name field

// A field written as text with '|' where the cursor is.
NameField fieldOf(std::string_view marked) {
  // "a|bc" becomes the text "abc" with the cursor at byte 1. The '|' has to be there: without it
  // find gives npos, npos + 1 wraps to 0, and the text would be taken twice.
  const std::size_t bar = marked.find('|');
  NameField field;
  field.text = std::string(marked.substr(0, bar)) + std::string(marked.substr(bar + 1));
  field.cursor = bar;
  return field;
}

// The reverse of fieldOf, so text and cursor are compared in one string. A cursor past the end
// makes substr throw, which fails the test.
std::string marked(const NameField& field) {
  return field.text.substr(0, field.cursor) + "|" + field.text.substr(field.cursor);
}

struct EditCase {
  const char* name;
  const char* before;
  // A plain function pointer that takes just the field, so the editing functions of that shape go
  // in directly.
  void (*edit)(NameField&);
  const char* after;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name << " on " << c.before; }

class FieldEdit : public testing::TestWithParam<EditCase> {};

TEST_P(FieldEdit, CursorAndTextAfterTheKey) {
  NameField field = fieldOf(GetParam().before);
  GetParam().edit(field);
  EXPECT_EQ(marked(field), GetParam().after);
}

// insertAtCursor also needs the text to insert, so this fixes it to fit the pointer in EditCase.
void typeX(NameField& field) { insertAtCursor(field, "X"); }

// "é" is two bytes, "€" three: each moves and goes as one character.
INSTANTIATE_TEST_SUITE_P(
    Keys, FieldEdit,
    testing::Values(EditCase{"Type", "ab|", typeX, "abX|"}, EditCase{"Type", "a|b", typeX, "aX|b"},
                    EditCase{"Type", "|", typeX, "X|"},
                    EditCase{"Backspace", "ab|", eraseBeforeCursor, "a|"},
                    EditCase{"Backspace", "a|b", eraseBeforeCursor, "|b"},
                    EditCase{"Backspace", "|ab", eraseBeforeCursor, "|ab"},
                    EditCase{"Backspace", "x\xC3\xA9|", eraseBeforeCursor, "x|"},
                    EditCase{"Delete", "a|bc", eraseAtCursor, "a|c"},
                    EditCase{"Delete", "ab|", eraseAtCursor, "ab|"},
                    EditCase{"Delete", "|\xE2\x82\xACx", eraseAtCursor, "|x"},
                    EditCase{"Left", "ab|", moveCursorLeft, "a|b"},
                    EditCase{"Left", "|ab", moveCursorLeft, "|ab"},
                    EditCase{"Left", "a\xC3\xA9|", moveCursorLeft, "a|\xC3\xA9"},
                    EditCase{"Right", "a|b", moveCursorRight, "ab|"},
                    EditCase{"Right", "ab|", moveCursorRight, "ab|"},
                    EditCase{"Right", "|\xE2\x82\xAC", moveCursorRight, "\xE2\x82\xAC|"},
                    EditCase{"Clear", "a|b", clearField, "|"}));

// The view starts at the text's first character until the cursor would pass the last column, then
// moves just far enough. In 4 columns "abcdef|" has its cursor at 6, so the view starts at 6 - 3 =
// 3 and shows "def", with the last column left for the cursor; "abcd|ef" starts at 1 and shows
// "bcde".
TEST(FieldView, TheCursorStaysInView) {
  struct Case {
    const char* field;
    std::size_t columns;
    const char* shown;
    // A column within the view, counted in characters: three "é" with the cursor behind them in 2
    // columns show one "é" and the cursor at 1, though the letter is two bytes.
    std::size_t cursor;
  };
  for (const Case& c :
       {Case{"abc|", 10, "abc", 3}, Case{"a|bc", 10, "abc", 1}, Case{"abcdef|", 4, "def", 3},
        Case{"abc|def", 4, "abcd", 3}, Case{"abcd|ef", 4, "bcde", 3}, Case{"|abcdef", 4, "abcd", 0},
        Case{"\xC3\xA9\xC3\xA9\xC3\xA9|", 2, "\xC3\xA9", 1}}) {
    // The view points into the field, so the field outlives it.
    const NameField field = fieldOf(c.field);
    const FieldView view = fieldView(field, c.columns);
    EXPECT_EQ(view.shown, c.shown) << c.field << " in " << c.columns;
    EXPECT_EQ(view.cursor, c.cursor) << c.field << " in " << c.columns;
  }
}

// ------------------------------------------------------------- row texts

TEST(WidthPart, CutLeavesAColumnForTheMark) {
  struct Case {
    const char* text;
    std::size_t columns;
    const char* part;
    bool cut;
  };
  // A text that fits is returned whole; one that does not loses one more column, for the mark.
  // "eleven char" has 11 characters, so 10 columns keep 9 of them. Widths count characters, not
  // bytes. With no columns there is no room even for the mark, and an empty text is still not cut.
  for (const Case& c :
       {Case{"short", 10, "short", false}, Case{"exactly10!", 10, "exactly10!", false},
        Case{"eleven char", 10, "eleven ch", true}, Case{"abc", 0, "", true},
        Case{"\xC3\xA9t\xC3\xA9s", 4, "\xC3\xA9t\xC3\xA9s", false},
        Case{"\xC3\xA9t\xC3\xA9s!", 4, "\xC3\xA9t\xC3\xA9", true}, Case{"", 0, "", false}}) {
    bool cut = false;
    EXPECT_EQ(widthPart(c.text, c.columns, cut), c.part) << c.text << " in " << c.columns;
    EXPECT_EQ(cut, c.cut) << c.text << " in " << c.columns;
  }
}

// The first argument is an index from 0, the second the rows shown, the third the total. From 11
// with 20 rows the text says 11 + 1 = 12 to 11 + 20 = 31; from 330 the sum 350 is held to the
// total, 343.
TEST(PositionText, FirstAndLastShownOfAll) {
  EXPECT_EQ(positionText(11, 20, 343), "12-31 of 343");
  EXPECT_EQ(positionText(0, 16, 17), "1-16 of 17");
  EXPECT_EQ(positionText(1, 16, 17), "2-17 of 17");
  EXPECT_EQ(positionText(330, 20, 343), "331-343 of 343");
}

}  // namespace
