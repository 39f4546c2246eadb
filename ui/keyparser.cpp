#include "ui/keyparser.h"

#include "ui/cp437.h"
#include "ui/keys.h"

namespace krv::ui {
namespace {

constexpr size_t kMaxParameters = 16;

// ESC [ n ~ : the number selects the key (vt220 and xterm numbering).
int tildeKey(int n) {
    switch (n) {
        case 1:
        case 7:
            return kKeyHome;
        case 2:
            return kKeyInsert;
        case 3:
            return kKeyDelete;
        case 4:
        case 8:
            return kKeyEnd;
        case 5:
            return kKeyPgUp;
        case 6:
            return kKeyPgDn;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return kKeyF1 + (n - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return kKeyF1 + 5 + (n - 17);
        default:
            return kKeyNone;
    }
}

// The final letter of ESC [ x or ESC O x.
int letterKey(std::uint8_t c) {
    switch (c) {
        case 'A':
            return kKeyUp;
        case 'B':
            return kKeyDown;
        case 'C':
            return kKeyRight;
        case 'D':
            return kKeyLeft;
        case 'H':
            return kKeyHome;
        case 'F':
            return kKeyEnd;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return kKeyF1 + (c - 'P');
        case 'M':
            return kKeyEnter;  // keypad Enter in application mode
        default:
            return kKeyNone;
    }
}

}  // namespace

void KeyParser::feed(const std::string& bytes, std::vector<int>& out) {
    for (char c : bytes) feed(static_cast<std::uint8_t>(c), out);
}

void KeyParser::ground(std::uint8_t b, std::vector<int>& out) {
    if (b == 0x1B) {
        state_ = State::Esc;
        held_.clear();
    } else if (b == '\r' || b == '\n') {
        out.push_back(kKeyEnter);
    } else if (b == 0x7F || b == 0x08) {
        out.push_back(kKeyBackspace);
    } else if (b < 0x20) {
        if (b != 0) out.push_back(b);  // control keys keep their ASCII codes
    } else if (b < 0x80) {
        out.push_back(b);
    } else if ((b & 0xE0) == 0xC0) {
        state_ = State::Utf8;
        utf8Value_ = b & 0x1F;
        utf8Left_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
        state_ = State::Utf8;
        utf8Value_ = b & 0x0F;
        utf8Left_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
        state_ = State::Utf8;
        utf8Value_ = b & 0x07;
        utf8Left_ = 3;
    }
    // A stray continuation byte or an invalid lead byte is dropped.
}

void KeyParser::finishCsi(std::uint8_t final, std::vector<int>& out) {
    int key = kKeyNone;
    if (final == '~') {
        // Parameters such as "15" or "15;5" (a modifier): the first number decides.
        int n = 0;
        for (char c : held_) {
            if (c < '0' || c > '9') break;
            n = n * 10 + (c - '0');
            if (n > 1000) break;
        }
        key = tildeKey(n);
    } else {
        key = letterKey(final);  // "1;5A" (a modified arrow) still names the arrow
    }
    if (key != kKeyNone) out.push_back(key);
    state_ = State::Ground;
    held_.clear();
}

void KeyParser::feed(std::uint8_t b, std::vector<int>& out) {
    switch (state_) {
        case State::Ground:
            ground(b, out);
            return;
        case State::Esc:
            if (b == '[') {
                state_ = State::Csi;
                held_.clear();
            } else if (b == 'O') {
                state_ = State::Ss3;
            } else if (b == 0x1B) {
                out.push_back(kKeyEsc);  // Esc pressed twice; the second may start a sequence
            } else {
                // Alt+key or Esc typed quickly before a key: Esc, then the key.
                out.push_back(kKeyEsc);
                state_ = State::Ground;
                ground(b, out);
            }
            return;
        case State::Csi:
            if (held_.empty() && b == '[') {
                state_ = State::LinuxF;  // Linux console F1..F5: ESC [ [ A..E
                return;
            }
            if (b >= 0x40 && b <= 0x7E) {
                finishCsi(b, out);
            } else if (b >= 0x20 && b < 0x40) {
                if (held_.size() < kMaxParameters) {
                    held_ += static_cast<char>(b);
                } else {
                    state_ = State::CsiDiscard;  // no key is that long: skip to its end
                    held_.clear();
                }
            } else {
                // Not a key sequence after all: drop it.
                state_ = b == 0x1B ? State::Esc : State::Ground;
                held_.clear();
            }
            return;
        case State::CsiDiscard:
            if (b < 0x20 || b > 0x3F) state_ = b == 0x1B ? State::Esc : State::Ground;
            return;
        case State::Ss3:
            state_ = State::Ground;
            if (int key = letterKey(b); key != kKeyNone) out.push_back(key);
            return;
        case State::LinuxF:
            state_ = State::Ground;
            if (b >= 'A' && b <= 'E') out.push_back(kKeyF1 + (b - 'A'));
            return;
        case State::Utf8:
            if ((b & 0xC0) != 0x80) {
                state_ = State::Ground;  // broken sequence: drop it, keep this byte
                ground(b, out);
                return;
            }
            utf8Value_ = (utf8Value_ << 6) | (b & 0x3F);
            if (--utf8Left_ == 0) {
                state_ = State::Ground;
                if (auto ch = codePointToCp437(utf8Value_)) out.push_back(*ch);
            }
            return;
    }
}

void KeyParser::timeout(std::vector<int>& out) {
    switch (state_) {
        case State::Ground:
            return;
        case State::Utf8:
        case State::CsiDiscard:
            state_ = State::Ground;
            return;
        case State::Esc:
            out.push_back(kKeyEsc);
            state_ = State::Ground;
            return;
        case State::Csi:
        case State::Ss3:
        case State::LinuxF: {
            // Esc followed by keys that only looked like the start of a sequence.
            std::string rest;
            if (state_ == State::Csi) rest = "[" + held_;
            if (state_ == State::Ss3) rest = "O";
            if (state_ == State::LinuxF) rest = "[[";
            out.push_back(kKeyEsc);
            state_ = State::Ground;
            held_.clear();
            for (char c : rest) ground(static_cast<std::uint8_t>(c), out);
            return;
        }
    }
}

}  // namespace krv::ui
