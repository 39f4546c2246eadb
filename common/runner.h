// The external program runner: fills a command template's @-tokens with the values of
// the moment, runs the program in a window or full screen, waits for it and judges its
// errorlevel against the configured successful one.
//
// A command is kept as words made of pieces, each piece either the template's own text
// or a value inserted by substitution. Tokens are looked for only in the template's own
// pieces, so an inserted value (an upload named "@FILE@.ZIP") is never rewritten by a
// later substitution, and the shell line quotes exactly the inserted values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

inline constexpr int kSubstituted = 0;
inline constexpr int kTokenNotFound = -1;

// A command holds the program word and at most 11 words after it.
inline constexpr int kMaxRunWords = 12;

struct WordPiece {
    std::string text;
    bool inserted = false;  // a value put in by substitution, not template text
};

struct RunWord {
    std::vector<WordPiece> pieces;
    std::string text() const;  // the word as the program receives it
};

// Element 0 is the program word, in the case the sysop wrote it.
using RunCommand = std::vector<RunWord>;

// A command from its template words (element 0 the program); words past the twelfth
// are not taken.
RunCommand makeCommand(const std::vector<std::string>& templateWords);

// Replaces every `token` in the first word, from element 1 on, whose template text
// holds it. kTokenNotFound when no word holds it (nothing changes). On success the old
// word and its index are returned through `saved` and `savedIndex`, so that the caller
// can put it back after the run. A word is never cut, however long the value.
int substituteToken(RunCommand& command, std::string_view token, std::string_view value,
                    RunWord& saved, int& savedIndex);

struct TokenValue {
    std::string token;
    std::string value;
};

// All substitutions of one run over the template words, building a fresh command: each
// token fills the first word whose template text holds it; values never take part in
// a later token's search.
RunCommand substituteTokens(const std::vector<std::string>& templateWords,
                            const std::vector<TokenValue>& values);

// The argument vector for a direct start: the words' texts, empty words dropped, a value
// holding blanks kept as one argument.
std::vector<std::string> argumentVector(const RunCommand& command);

// The line for the command interpreter: template text as written, every inserted value
// quoted for the shell, empty words dropped.
std::string shellLine(const RunCommand& command);

// The command line as shown on screen and in the log: the program upper-cased, then
// each word after one blank. For a direct start a value holding a blank is shown in
// double quotes; for the interpreter the line shows the quoting it really gets.
std::string displayLine(const RunCommand& command, bool startDirectly);

// The result of a program that was not started, or was ended, because the run is ending
// from outside (a stop signal).
inline constexpr int kEndedWithRun = -2;

// Runs the command and waits. Returns the exit code used for judging: the child's exit
// status (also through the interpreter), -1 when it could not be started, -2 when it
// was killed by a signal or ended with the run (kEndedWithRun). A result other than
// `expectedErrorlevel` is reported as an error naming the program, except while the run
// is ending, when the log says so instead. The current directory is always restored.
int runProgram(const RunCommand& command, int expectedErrorlevel, bool inWindow, bool startDirectly,
               const std::string& title);

// Runs a program the sysop works in (an editor, the command shell), started directly
// and full screen: it gets the terminal as it was before the screen was taken, the
// keyboard as its standard input and the keyboard's signals, and when it ends the
// screen is taken again and drawn whole, also when it could not be started. Results as
// runProgram. With `expectedErrorlevel`, another result is reported as runProgram does;
// without, the result is the caller's to judge (a program that could not be started
// included). The current directory is always restored.
int runInteractive(const RunCommand& command, std::optional<int> expectedErrorlevel,
                   const std::string& title);

}  // namespace krv
