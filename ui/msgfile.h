// The message file: numbered texts and help topics, loaded from the program's
// directory. Format: see resources/KRVSM.HLP and docs/platform.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krv::ui {

inline constexpr const char* kNoMessageFile = "Error: No Default Message File Found";

// Loads the file, replacing what was loaded before; false when it cannot be read (every
// lookup then yields kNoMessageFile).
bool loadMessageFile(const std::string& path);

// The text of a message, or kNoMessageFile when the file is missing, or "" when the
// number is not in a loaded file.
std::string messageText(std::uint16_t number);

// The text of a help topic (its lines joined with '\n'), "" when not present.
std::string helpTopic(std::uint16_t number);
// The title given on a help topic's HELP line, "" when not present.
std::string helpTitle(std::uint16_t number);

// What was wrong in the last loaded file, one "line N: ..." text per problem. A bad
// line is skipped; the rest of the file is still used.
std::vector<std::string> messageFileProblems();

// Forgets the loaded file (lookups yield kNoMessageFile again).
void unloadMessageFile();

// The message used as a printf format, checked against the kinds of the arguments the
// caller passes: `kinds` holds one letter per argument, 'd' int, 'u' unsigned, 'l' long,
// 's' string, 'c' char, 'x' for an unsigned shown in hex (any integer conversion of the
// same width is accepted for d/u/x). When the text's conversions do not match
// (count and kinds), or the number is not in the file, `fallback` is returned and a
// warning is remembered (see takeFormatWarning). Without a file the fixed
// kNoMessageFile text is what the file "holds": it is used when `kinds` is empty.
std::string messageFormat(std::uint16_t number, const char* kinds, const char* fallback);

// true when `format` consumes exactly the arguments described by `kinds`: flags,
// widths, precisions (a '*' takes an int argument) and the h, hh and l modifiers are
// understood; "%%" takes none; %n, positional arguments, floating point and every
// other conversion are refused, as are widths or precisions above kMaxFormatWidth.
inline constexpr int kMaxFormatWidth = 1024;
bool formatMatches(const std::string& format, const char* kinds);

// The last format-mismatch warning text (for the run log), cleared by the call.
std::string takeFormatWarning();

}  // namespace krv::ui
