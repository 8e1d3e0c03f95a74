// Code page 437 on terminals that are not a code page 437 console.
#include "console/code_page.h"

#include <array>
#include <cstdint>

namespace {

// Code page 437 as Unicode: the glyphs a console of that code page shows
// for the control bytes 0x01 to 0x1F, and for the upper half.
constexpr std::array<char16_t, 32> kCodePage437Low = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// DEL has its own constant because 0x7F falls between the two tables, which cover 0x00 to 0x1F and
// 0x80 to 0xFF.
constexpr char16_t kCodePage437Delete = 0x2302;
// Indexed by the byte minus 0x80. No entry is below 0x00A0, so an upper byte never turns into a C1
// control.
constexpr std::array<char16_t, 128> kCodePage437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstC1 = 0x80;
constexpr unsigned char kLastC1 = 0x9F;

// NUL is left out on purpose: it passes through unchanged, so a later cut at the first NUL still
// finds it.
bool isControl(unsigned char byte) { return (byte != 0 && byte < 0x20) || byte == kDelete; }

// Encodes one code in one to three bytes, enough for a char16_t that is not a surrogate: 0x2502
// becomes E2 94 82.
void appendUtf8(std::string& out, char16_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The byte must satisfy isControl; another one from 0x20 up would index past the 32 entries of the
// low table.
void appendControlGlyph(std::string& out, unsigned char byte) {
  appendUtf8(out, byte == kDelete ? kCodePage437Delete : kCodePage437Low[byte]);
}

// Every byte as code page 437 shows it; with glyphs, the control bytes too.
enum class Controls { Kept, AsGlyphs };

std::string codePage437ToUtf8(std::string_view text, Controls controls) {
  std::string out;
  // Three bytes is the most appendUtf8 adds for one input byte, so the string never grows again in
  // the loop.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    // char may be signed; without the cast an upper byte would be negative and miss the test
    // against 0x80.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      appendUtf8(out, kCodePage437High[byte - 0x80u]);
    } else if (controls == Controls::AsGlyphs && isControl(byte)) {
      appendControlGlyph(out, byte);
    } else {
      // With Controls::Kept, ESC and CR also come through here, so the program's own sequences
      // still work.
      out.push_back(c);
    }
  }
  return out;
}

// A UTF-8 name with its control characters shown: C0 and DEL as their
// glyphs, C1 (U+0080 to U+009F, which some terminals obey) as '?'.
std::string utf8WithControlsShown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In valid UTF-8, which the caller has checked, bytes below 0x80 are never part of a longer
    // character, so testing single bytes splits none.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (isControl(byte)) {
      appendControlGlyph(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= kLastC1) {
      // U+0080 to U+009F are C2 followed by 80 to 9F; the second byte is skipped too, or it would
      // be left behind as a stray continuation byte.
      out.push_back('?');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// On an 8-bit terminal the C0 and C1 control bytes and DEL act on it; they
// show as '?'.
// A Windows console takes the C0 control bytes and DEL for orders (a
// console with its terminal sequences on takes ESC [ ... too); its upper
// half is its code page's characters, C1 included, and stays.
std::string consoleWithControlsShown(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (isControl(static_cast<unsigned char>(c))) c = '?';
  }
  return out;
}

// On an 8-bit terminal the C0 and C1 control bytes and DEL act on it; they
// show as '?'.
std::string eightBitWithControlsShown(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (isControl(byte) || (byte >= kFirstC1 && byte <= kLastC1)) c = '?';
  }
  return out;
}

}  // namespace

// Each lead byte sets the sequence length, its first payload bits and the least code that length
// may carry. Empty text is valid.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t least = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, least = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, least = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, least = 0x10000, code = lead & 0x07u;
    } else {
      // Stray continuation bytes, C0 and C1 (only overlong forms) and F5 upwards (beyond U+10FFFF)
      // end here.
      return false;
    }
    // Must come before the loop, which reads length - 1 bytes after the lead.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Catches what the lead byte alone can't: E0 80 80 is overlong, ED A0 80 gives the surrogate
    // D800, F4 90 80 80 gives 0x110000.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string programTextShown(std::string_view text, ConsoleShows shows) {
  // The choice covers the whole text: a single malformed byte makes all of it code page 437. A row
  // of C4 bytes is malformed, so each becomes U+2500.
  if (shows == ConsoleShows::Utf8Terminal && !isValidUtf8(text)) {
    return codePage437ToUtf8(text, Controls::Kept);
  }
  return std::string(text);
}

std::string outsideTextShown(std::string_view bytes, TextSource source, ConsoleShows shows) {
  switch (shows) {
    case ConsoleShows::Bytes:
      return std::string(bytes);
    case ConsoleShows::EightBitTerminal:
      return eightBitWithControlsShown(bytes);
    case ConsoleShows::CodePageConsole:
      return consoleWithControlsShown(bytes);
    case ConsoleShows::Utf8Terminal:
      break;
  }
  if (source == TextSource::FileName && isValidUtf8(bytes)) return utf8WithControlsShown(bytes);
  return codePage437ToUtf8(bytes, Controls::AsGlyphs);
}
