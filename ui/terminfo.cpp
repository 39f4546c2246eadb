// The compiled terminfo format (term(5)): a header of six little-endian 16-bit numbers
// (magic 0432, or 01036 when numbers are 32-bit; sizes of the names, booleans,
// numbers, string offsets and string table), then those sections, the numbers starting
// on an even byte. Only the key strings and the keypad switches are taken.
#include "ui/terminfo.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ui/keys.h"

namespace krv::ui {
namespace {

constexpr int kMagic16 = 0432;
constexpr int kMagic32 = 01036;
constexpr std::size_t kMaxEntry = 1 << 16;  // compiled entries are far smaller

// Index of each string capability in the standard order, and the key it sends.
struct KeyCap {
    int index;
    int key;
};
// Index 67, between F1 at 66 and F2 at 68, belongs to F10, so an index can't be had by counting up
// from F1.
constexpr KeyCap kKeyCaps[] = {
    {55, kKeyBackspace}, {59, kKeyDelete}, {61, kKeyDown}, {66, kKeyF1},     {68, kKeyF2},
    {69, kKeyF3},        {70, kKeyF4},     {71, kKeyF5},   {72, kKeyF1 + 5}, {73, kKeyF1 + 6},
    {74, kKeyF1 + 7},    {75, kKeyF1 + 8}, {67, kKeyF10},  {76, kKeyHome},   {77, kKeyInsert},
    {79, kKeyLeft},      {81, kKeyPgDn},   {82, kKeyPgUp}, {83, kKeyRight},  {87, kKeyUp},
    {164, kKeyEnd},      {165, kKeyEnter},
};
constexpr int kKeypadLocal = 88;
constexpr int kKeypadXmit = 89;

// Low byte first: 0x1A 0x01 gives 0x011A, which is octal 0432. The casts keep bytes of 0x80 and
// above from being sign-extended. The caller makes sure that at + 1 is inside the string.
int word(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Signed 16-bit offset: -1 (absent) and -2 (cancelled) are below zero.
int offset(const std::string& b, std::size_t at) {
    const int v = word(b, at);
    return v >= 0x8000 ? v - 0x10000 : v;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::string bytes;
    char buffer[4096];
    // The last, short block makes read() fail but still leaves a count, so gcount() keeps its
    // bytes from being lost.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Too large a file looks like a missing one, and loadTerminfo goes on to the next place.
        if (bytes.size() > kMaxEntry) return "";
    }
    return bytes;
}

// The order is the precedence: loadTerminfo takes the first entry that parses. A variable set to
// nothing counts as unset.
std::vector<std::string> searchDirectories() {
    std::vector<std::string> dirs;
    if (const char* t = std::getenv("TERMINFO"); t && *t) dirs.emplace_back(t);
    if (const char* h = std::getenv("HOME"); h && *h) dirs.push_back(std::string(h) + "/.terminfo");
    if (const char* list = std::getenv("TERMINFO_DIRS"); list && *list) {
        std::stringstream parts(list);
        for (std::string d; std::getline(parts, d, ':');) {
            if (!d.empty()) dirs.push_back(d);
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
        dirs.emplace_back(d);
    return dirs;
}

}  // namespace

bool parseTerminfo(const std::string& b, TermKeys& out) {
    out = TermKeys{};
    if (b.size() < 12) return false;
    const int magic = word(b, 0);
    if (magic != kMagic16 && magic != kMagic32) return false;
    const std::size_t numberSize = magic == kMagic32 ? 4 : 2;
    const std::size_t names = static_cast<std::size_t>(word(b, 2));
    const std::size_t bools = static_cast<std::size_t>(word(b, 4));
    const std::size_t numbers = static_cast<std::size_t>(word(b, 6));
    const std::size_t strings = static_cast<std::size_t>(word(b, 8));
    const std::size_t tableSize = static_cast<std::size_t>(word(b, 10));
    // With names of 21 bytes and 10 booleans this is 43, so one padding byte puts the numbers at
    // 44.
    std::size_t at = 12 + names + bools;
    if (at % 2 != 0) ++at;
    at += numbers * numberSize;
    const std::size_t offsets = at;
    const std::size_t table = offsets + strings * 2;
    // The table is the last section, so this one check also covers the offsets read below. Bytes
    // after the table are allowed.
    if (table + tableSize > b.size()) return false;
    auto capability = [&](int index, std::string& text) {
        if (index < 0 || static_cast<std::size_t>(index) >= strings) return false;
        const int off = offset(b, offsets + static_cast<std::size_t>(index) * 2);
        if (off < 0 || static_cast<std::size_t>(off) >= tableSize) return false;
        const std::size_t start = table + static_cast<std::size_t>(off);
        const std::size_t end = b.find('\0', start);
        // The terminating zero must lie inside the table; one found in bytes after it doesn't
        // count.
        if (end == std::string::npos || end >= table + tableSize) return false;
        text = b.substr(start, end - start);
        return true;
    };
    for (const KeyCap& cap : kKeyCaps) {
        std::string seq;
        // Only sequences: a key that sends one byte (Backspace as DEL) is read as it is.
        if (capability(cap.index, seq) && seq.size() >= 2 && seq[0] == '\x1b')
            out.keys.emplace_back(seq, cap.key);
    }
    // The results can be ignored: a capability that is absent leaves its string empty, as the
    // reset above made it.
    capability(kKeypadXmit, out.keypadOn);
    capability(kKeypadLocal, out.keypadOff);
    return true;
}

bool loadTerminfo(const std::string& term, TermKeys& out) {
    out = TermKeys{};
    // A name is one path component; anything else is not looked up.
    if (term.empty() || term.find('/') != std::string::npos || term[0] == '.') return false;
    // An entry's directory is named by the first character of the terminal name or by its two hex
    // digits: "xterm" is looked for under "x", then under "78".
    static const char kHex[] = "0123456789abcdef";
    const unsigned char first = static_cast<unsigned char>(term[0]);
    for (const std::string& dir : searchDirectories()) {
        for (const std::string& sub :
             {std::string(1, term[0]), std::string{kHex[first >> 4], kHex[first & 15]}}) {
            const std::string bytes = readAll(dir + "/" + sub + "/" + term);
            if (!bytes.empty() && parseTerminfo(bytes, out)) return true;
        }
    }
    out = TermKeys{};
    return false;
}

TermKeyDecoder::TermKeyDecoder(TermKeys keys) : keys_(std::move(keys.keys)) {}

void TermKeyDecoder::feed(const std::string& bytes, std::vector<int>& out) {
    for (char c : bytes) feed(static_cast<std::uint8_t>(c), out);
}

void TermKeyDecoder::feed(std::uint8_t byte, std::vector<int>& out) {
    // Holding starts only with an ESC that arrives while parser_ is idle; an ESC inside something
    // parser_ is already reading belongs to it. Once a byte is held, each further one is matched
    // here.
    if (held_.empty() && (byte != 0x1B || parser_.pending() || keys_.empty())) {
        parser_.feed(byte, out);
        return;
    }
    held_ += static_cast<char>(byte);
    bool prefix = false;
    for (const auto& [seq, key] : keys_) {
        // A full match is reported at once, even when a longer sequence begins with the same
        // bytes.
        if (seq == held_) {
            out.push_back(key);
            held_.clear();
            return;
        }
        if (seq.size() > held_.size() && seq.compare(0, held_.size(), held_) == 0) prefix = true;
    }
    // When no sequence can still match, parser_ gets the held bytes in their order, the newest
    // included.
    if (!prefix) release(out);
}

void TermKeyDecoder::release(std::vector<int>& out) {
    const std::string bytes = std::move(held_);
    held_.clear();
    parser_.feed(bytes, out);
}

// A lone ESC may be held as the start of a sequence. It has to reach parser_ before parser_'s own
// timeout, which could not settle it otherwise.
void TermKeyDecoder::timeout(std::vector<int>& out) {
    release(out);
    parser_.timeout(out);
}

}  // namespace krv::ui
