// The terminal's own description from the terminfo database (the compiled files of
// Debian's ncurses-base and ncurses-term): the sequences its keys send, and the
// sequences that switch its keypad to sending them. Read directly from the files, so
// that the kit needs no library for it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/keyparser.h"

namespace krv::ui {

struct TermKeys {
    std::vector<std::pair<std::string, int>> keys;  // sequence (starting with ESC), key code
    std::string keypadOn;                           // smkx: the keypad sends the sequences above
    std::string keypadOff;                          // rmkx
};

// Decodes a compiled terminfo entry. false when the bytes are not one (or are cut).
bool parseTerminfo(const std::string& bytes, TermKeys& out);

// Finds and reads the entry of `term` ($TERMINFO, ~/.terminfo, $TERMINFO_DIRS, then the
// system directories). false when there is none; `out` is then empty.
bool loadTerminfo(const std::string& term, TermKeys& out);

// Key decoding that takes the terminal's own sequences first and everything else as
// KeyParser does (so a terminal whose entry is missing or incomplete still works).
class TermKeyDecoder {
  public:
    TermKeyDecoder() = default;
    explicit TermKeyDecoder(TermKeys keys);
    void feed(std::uint8_t byte, std::vector<int>& out);
    void feed(const std::string& bytes, std::vector<int>& out);
    void timeout(std::vector<int>& out);
    bool pending() const { return !held_.empty() || parser_.pending(); }

  private:
    void release(std::vector<int>& out);  // the held bytes go to the fixed decoder
    std::vector<std::pair<std::string, int>> keys_;
    std::string held_;
    KeyParser parser_;
};

}  // namespace krv::ui
