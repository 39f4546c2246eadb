// The message file: numbered texts and help topics, loaded from the program's
// directory. Format: see resources/KRVSM.HLP and docs/platform.md.
#pragma once

#include <cstdint>
#include <string>

namespace krv::ui {

inline constexpr const char* kNoMessageFile = "Error: No Default Message File Found";

// Loads the file; false when it cannot be read (every lookup then yields kNoMessageFile).
bool loadMessageFile(const std::string& path);

// The text of a message, or kNoMessageFile when the file is missing, or "" when the
// number is not in a loaded file.
std::string messageText(std::uint16_t number);

// The text of a help topic (its lines joined with '\n'), "" when not present.
std::string helpTopic(std::uint16_t number);

// The message used as a printf format, checked against the kinds of the arguments the
// caller passes: `kinds` holds one letter per argument, 'd' int, 'u' unsigned, 'l' long,
// 's' string, 'c' char, 'x' for an unsigned shown in hex (any integer conversion of the
// same width is accepted for d/u/x). When the text's conversions do not match
// (count and kinds), `fallback` is returned and a warning is remembered (see
// takeFormatWarning).
std::string messageFormat(std::uint16_t number, const char* kinds, const char* fallback);

// true when `format` consumes exactly the arguments described by `kinds`.
bool formatMatches(const std::string& format, const char* kinds);

// The last format-mismatch warning text (for the run log), cleared by the call.
std::string takeFormatWarning();

}  // namespace krv::ui
