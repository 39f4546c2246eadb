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

}  // namespace krv::ui
