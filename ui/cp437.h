// Code page 437 as the terminal shows it (UTF-8), and back for typed characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace krv::ui {

// The Unicode code point a code page 437 byte stands for (0x00 shows as a blank).
char32_t cp437ToCodePoint(std::uint8_t ch);

// The code page 437 byte for a code point, none when the code page has no such glyph.
// Printable ASCII maps to itself; control code points map to nothing.
std::optional<std::uint8_t> codePointToCp437(char32_t cp);

// How a terminal without UTF-8 shows a code page 437 byte: one ASCII character, either
// plain or (`lineDrawing` true) from the terminal's line-drawing set (selected with
// ESC ( 0), which holds the box corners, lines and the shade. Double lines become
// single ones; letters beyond ASCII become their plain letter where there is one, or '?'.
char cp437ToAscii(std::uint8_t ch, bool& lineDrawing);

// true when the locale (LC_ALL, else LC_CTYPE, else LANG) names UTF-8; the C locale
// and an unset one do not.
bool localeIsUtf8();

}  // namespace krv::ui
