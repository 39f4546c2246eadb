// The only place in the kit that talks to the terminal device: raw mode on standard
// input, writes to standard output, the window size, and giving the terminal back on
// every way out (normal return, exit(), and the fatal signals).
#pragma once

#include <string>

namespace krv::ui::term {

bool isTerminal(int fd);

// Raw keyboard input (no echo, no line editing; Ctrl+C still interrupts, Ctrl+Z
// suspends: the terminal is given back, and taken again when the program continues),
// the alternate screen, and the restore handlers. false when standard output is
// not a terminal or the keyboard's modes cannot be set. Standard input that is not a
// terminal is left alone (reads then find its end). `again`: taken back after a program
// that had the terminal; the modes given back later stay those it had before the first
// take.
bool enter(bool again = false);
// Gives the terminal back; safe to call more than once. Async-signal-safe.
void leave();
// The terminal's sequences that switch its keypad to sending the keys of its
// description and back: `on` is sent now (when the terminal is taken) and whenever it
// is taken again, `off` whenever it is given back. At most 31 bytes each.
void setKeypad(const std::string& on, const std::string& off);
bool active();

// The terminal's size; false when it cannot be asked.
bool windowSize(int& rows, int& cols);

// Writes all of `bytes` to standard output (retrying short writes).
void write(const std::string& bytes);

inline constexpr int kReadTimeout = -1;
inline constexpr int kReadClosed = -2;
inline constexpr int kReadResized = -3;
// One byte of standard input, waiting at most `timeoutMs` (negative: forever).
// kReadTimeout when none came, kReadClosed at end of input or on an error,
// kReadResized when the terminal changed its size while waiting (once per change).
int readByte(int timeoutMs);

// true once after each change of the terminal's size (SIGWINCH), or after the program
// continued from Ctrl+Z, since the last call: the whole screen is to be drawn again.
bool takeResize();

}  // namespace krv::ui::term
