/*
 * Checks the way from a terminal's description to key codes: loading an entry by terminal name,
 * parsing its compiled bytes, and decoding typed input. TermKeys joins the steps, as the loader
 * and the parser fill its list of sequences and keys, and TermKeyDecoder looks there before it
 * falls back on its fixed decoding.
 */
#include "ui/terminfo.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/keys.h"

namespace krv::ui {
namespace {

// A linear search in which the first match wins; kKeyNone means that the sequence is not in the
// table.
int keyFor(const TermKeys& keys, const std::string& seq) {
    for (const auto& [s, key] : keys.keys)
        if (s == seq) return key;
    return kKeyNone;
}

// The system's own entries (Debian's ncurses-base), as the sysop's consoles describe
// themselves.
TEST(Terminfo, ReadsTheKeysOfTheSystemsEntries) {
    TermKeys xterm, linux, screen;
    ASSERT_TRUE(loadTerminfo("xterm", xterm));
    ASSERT_TRUE(loadTerminfo("linux", linux));
    ASSERT_TRUE(loadTerminfo("screen", screen));
    EXPECT_EQ(keyFor(xterm, "\x1bOP"), kKeyF1);
    EXPECT_EQ(keyFor(xterm, "\x1bOA"), kKeyUp);  // the keypad in application mode
    EXPECT_EQ(keyFor(xterm, "\x1b[21~"), kKeyF10);
    EXPECT_EQ(xterm.keypadOn, "\x1b[?1h\x1b=");
    EXPECT_EQ(keyFor(linux, "\x1b[[A"), kKeyF1);
    EXPECT_EQ(keyFor(linux, "\x1b[1~"), kKeyHome);
    EXPECT_EQ(keyFor(screen, "\x1b[6~"), kKeyPgDn);
    // xterm still holds the keys loaded above, so the next check proves that a failed load empties
    // it.
    EXPECT_FALSE(loadTerminfo("no-such-terminal", xterm));
    EXPECT_TRUE(xterm.keys.empty());
    for (const char* bad : {"", "../x/xterm", "x/xterm", ".hidden"})
        EXPECT_FALSE(loadTerminfo(bad, xterm)) << bad;
}

// A compiled entry made by hand: names, no booleans or numbers, 90 string offsets with
// F1 (index 66) and keypad_xmit (89) set.
std::string entry(int magic = 0432, int f1Offset = 0) {
    // The first string takes five characters and its NUL, so the second starts at offset 6, the
    // value stored for index 89 below.
    std::string table = std::string("\x1b[99~") + '\0' + "\x1b[?1h" + '\0';
    std::string b;
    // Low byte first, as the compiled format stores its numbers.
    auto put16 = [&](int v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>((v >> 8) & 0xFF);
    };
    const std::string names = std::string("test|a test terminal") + '\0';
    put16(magic);
    put16(static_cast<int>(names.size()));
    put16(0);
    put16(0);
    put16(90);
    put16(static_cast<int>(table.size()));
    b += names;
    // The 12 header bytes and 21 bytes of names make 33, so one zero byte brings the offsets to an
    // even position.
    if (b.size() % 2) b += '\0';
    // 0xFFFF marks a string the entry does not have; that is why keypadOff comes out empty.
    for (int i = 0; i < 90; ++i) put16(i == 66 ? f1Offset : i == 89 ? 6 : 0xFFFF);
    return b + table;
}

TEST(Terminfo, DecodesACompiledEntryAndRefusesBrokenOnes) {
    TermKeys keys;
    ASSERT_TRUE(parseTerminfo(entry(), keys));
    EXPECT_EQ(keyFor(keys, "\x1b[99~"), kKeyF1);
    EXPECT_EQ(keys.keypadOn, "\x1b[?1h");
    EXPECT_TRUE(keys.keypadOff.empty());
    ASSERT_TRUE(parseTerminfo(entry(01036), keys));  // 32-bit numbers: none here
    EXPECT_EQ(keyFor(keys, "\x1b[99~"), kKeyF1);

    EXPECT_FALSE(parseTerminfo("", keys));
    EXPECT_FALSE(parseTerminfo(entry(0x1234), keys));
    const std::string whole = entry();
    // Cuts the entry at every length from 0 to one byte short, so even the loss of the last NUL
    // must be refused.
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_FALSE(parseTerminfo(whole.substr(0, cut), keys)) << cut;
    // An offset past the table names nothing.
    ASSERT_TRUE(parseTerminfo(entry(0432, 500), keys));
    EXPECT_EQ(keyFor(keys, "\x1b[99~"), kKeyNone);
}

TEST(Terminfo, DecoderTakesTheTerminalsSequencesFirstAndTheRestAsBefore) {
    TermKeys keys;
    keys.keys = {{"\x1b[99~", kKeyF1}, {"\x1bOq", kKeyF10}, {"\x1b[[E", kKeyF5}};
    TermKeyDecoder decoder(keys);
    std::vector<int> out;
    decoder.feed("\x1b[99~", out);
    decoder.feed("\x1bOq", out);
    decoder.feed("\x1b[A", out);  // not the terminal's: the fixed decoding
    decoder.feed("\x1b[[E", out);
    decoder.feed("x\x1bOP", out);
    EXPECT_EQ(out, (std::vector<int>{kKeyF1, kKeyF10, kKeyUp, kKeyF5, 'x', kKeyF1}));
    out.clear();
    // These three characters begin the table's "\x1b[99~", so they are held back until more input
    // or a timeout decides; the timeout gives them out one by one.
    decoder.feed("\x1b[9", out);  // a start that waits
    EXPECT_TRUE(decoder.pending());
    EXPECT_TRUE(out.empty());
    decoder.timeout(out);
    EXPECT_EQ(out, (std::vector<int>{kKeyEsc, '[', '9'}));
    out.clear();
    decoder.feed("\x1b", out);
    decoder.timeout(out);
    EXPECT_EQ(out, std::vector<int>{kKeyEsc});
    EXPECT_FALSE(decoder.pending());
}

}  // namespace
}  // namespace krv::ui
