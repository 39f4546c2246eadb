// Decodes the bytes a terminal sends for keys (xterm, vt100 and the Linux console)
// into the kit's key codes. Pure: fed one byte at a time, no I/O and no clock; the
// caller reports a quiet interval with timeout() so a lone ESC becomes the Esc key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krv::ui {

// How long the reader waits after an ESC before taking it as the Esc key.
inline constexpr int kEscTimeoutMs = 50;

class KeyParser {
  public:
    // Adds one byte; every key it completes is appended to `out`.
    void feed(std::uint8_t byte, std::vector<int>& out);
    void feed(const std::string& bytes, std::vector<int>& out);
    // No byte came within the timeout: an ESC still open is the Esc key, and what
    // followed it (an incomplete sequence) is taken as typed keys.
    void timeout(std::vector<int>& out);
    // true while bytes are held waiting for the rest of a sequence.
    bool pending() const { return state_ != State::Ground; }

  private:
    enum class State { Ground, Esc, Csi, CsiDiscard, Ss3, LinuxF, Utf8 };
    void ground(std::uint8_t byte, std::vector<int>& out);
    void finishCsi(std::uint8_t final, std::vector<int>& out);

    State state_ = State::Ground;
    std::string held_;        // the bytes after ESC of the sequence being read
    char32_t utf8Value_ = 0;  // the code point being assembled
    int utf8Left_ = 0;        // continuation bytes still expected
};

}  // namespace krv::ui
