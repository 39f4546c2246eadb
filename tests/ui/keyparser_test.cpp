/*
 * Checks that a KeyParser turns terminal bytes into key codes and that the code page 437
 * conversions work both ways. Bytes go in through feed(), which appends finished keys to the
 * caller's vector and holds back an unfinished sequence. timeout() settles whatever is held, and
 * pending() tells whether there is anything to settle. The held state lives in the parser between
 * calls, so a sequence may arrive split over several reads.
 */
#include "ui/keyparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/cp437.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace krv::ui {
namespace {

// Feeds the bytes; when `quiet` a timeout follows (the user stopped typing).
std::vector<int> decode(const std::string& bytes, bool quiet = false) {
    // A fresh parser for each call keeps held bytes of one case out of the next.
    KeyParser p;
    std::vector<int> keys;
    p.feed(bytes, keys);
    if (quiet) p.timeout(keys);
    return keys;
}

TEST(KeyParser, DecodesTerminalSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"printable", "aZ~ ", {'a', 'Z', '~', ' '}},
        {"enter CR", "\r", {kKeyEnter}},
        {"enter LF", "\n", {kKeyEnter}},
        {"backspace DEL", "\x7f", {kKeyBackspace}},
        {"backspace BS", "\b", {kKeyBackspace}},
        {"tab", "\t", {kKeyTab}},
        {"ctrl keys keep ASCII", "\x01\x19", {1, 0x19}},
        {"cursor CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {kKeyUp, kKeyDown, kKeyRight, kKeyLeft}},
        {"cursor SS3", "\x1bOA\x1bOD", {kKeyUp, kKeyLeft}},
        {"home end CSI", "\x1b[H\x1b[F", {kKeyHome, kKeyEnd}},
        {"home end SS3", "\x1bOH\x1bOF", {kKeyHome, kKeyEnd}},
        {"home end vt220", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {kKeyHome, kKeyEnd, kKeyHome, kKeyEnd}},
        {"ins del pgup pgdn",
         "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {kKeyInsert, kKeyDelete, kKeyPgUp, kKeyPgDn}},
        {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {kKeyF1, kKeyF1 + 1, kKeyF1 + 2, kKeyF1 + 3}},
        {"F1-F5 vt220",
         "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
         {kKeyF1, kKeyF1 + 1, kKeyF1 + 2, kKeyF1 + 3, kKeyF1 + 4}},
        {"F6-F10",
         "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {kKeyF1 + 5, kKeyF1 + 6, kKeyF1 + 7, kKeyF1 + 8, kKeyF10}},
        {"F1-F5 Linux console", "\x1b[[A\x1b[[E", {kKeyF1, kKeyF1 + 4}},
        {"modified keys name the base key", "\x1b[1;5A\x1b[15;2~", {kKeyUp, kKeyF1 + 4}},
        {"unknown sequences are dropped", "\x1b[99~\x1b[200zq", {'q'}},
        {"keypad enter", "\x1bOM", {kKeyEnter}},
        {"Esc then a key", "\x1bx", {kKeyEsc, 'x'}},
        {"Esc Esc then a sequence", "\x1b\x1b[A", {kKeyEsc, kKeyUp}},
        {"UTF-8 to code page 437", "\xc3\xa9\xe2\x96\x91\xc3\x87", {0x82, 0xB0, 0x80}},
        {"UTF-8 without a cp437 glyph is dropped", "\xe2\x82\xacz", {'z'}},
        {"broken UTF-8 keeps the next byte", "\xc3q\x80\xff", {'q'}},
        {"NUL ignored", std::string("\0a", 2), {'a'}},
    };
    // No timeout follows the bytes, so a sequence still held at the end would show up as a missing
    // key. In the broken UTF-8 case 0xC3 expects a continuation byte; q is not one, so 0xC3 is
    // dropped and q is still delivered.
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
}

TEST(KeyParser, LoneEscIsEscOnlyAfterTheTimeout) {
    KeyParser p;
    std::vector<int> keys;
    p.feed(0x1b, keys);
    // An ESC byte may be the start of a sequence, so it cannot be reported until the timeout rules
    // that out.
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(p.pending());
    p.timeout(keys);
    EXPECT_EQ(keys, std::vector<int>{kKeyEsc});
    EXPECT_FALSE(p.pending());
    // A timeout with nothing held adds nothing.
    p.timeout(keys);
    EXPECT_EQ(keys.size(), 1u);
}

TEST(KeyParser, SequencesSplitAcrossReadsStillDecode) {
    KeyParser p;
    std::vector<int> keys;
    for (char c : std::string("\x1b[21~")) {
        // The check comes before each feed, so it proves that the first four of the five bytes
        // yield nothing and that the final ~ completes F10.
        EXPECT_TRUE(keys.empty());
        p.feed(static_cast<std::uint8_t>(c), keys);
    }
    EXPECT_EQ(keys, std::vector<int>{kKeyF10});
}

TEST(KeyParser, IncompleteSequenceAtTimeoutIsEscAndTheTypedKeys) {
    EXPECT_EQ(decode("\x1b[", true), (std::vector<int>{kKeyEsc, '['}));
    EXPECT_EQ(decode("\x1bO", true), (std::vector<int>{kKeyEsc, 'O'}));
    EXPECT_EQ(decode("\x1b[1", true), (std::vector<int>{kKeyEsc, '[', '1'}));
    EXPECT_EQ(decode("\x1b[[", true), (std::vector<int>{kKeyEsc, '[', '['}));
    // Half a UTF-8 character is dropped at the timeout; unlike a broken escape sequence it has no
    // typed keys to give back.
    EXPECT_EQ(decode("\xe2\x96", true), std::vector<int>{});
}

TEST(KeyParser, OverlongParametersCannotGrowWithoutEnd) {
    std::string bytes = "\x1b[" + std::string(10000, '1') + "~x";
    EXPECT_EQ(decode(bytes), std::vector<int>{'x'});
    KeyParser p;
    std::vector<int> keys;
    p.feed(bytes, keys);
    keys.clear();
    // The same parser must be back in its starting state after the huge sequence; otherwise this
    // ordinary one would be swallowed or misread.
    p.feed("\x1b[A", keys);
    EXPECT_EQ(keys, std::vector<int>{kKeyUp});
}

TEST(Cp437, GlyphsRoundTripThroughUtf8) {
    EXPECT_EQ(cp437ToUtf8('A'), "A");
    EXPECT_EQ(cp437ToUtf8(0xC9), "\xe2\x95\x94");  // double top-left corner
    EXPECT_EQ(cp437ToUtf8(0xB0), "\xe2\x96\x91");  // light shade
    EXPECT_EQ(cp437ToUtf8(0x82), "\xc3\xa9");      // e acute
    EXPECT_EQ(cp437ToUtf8(0x01), "\xe2\x98\xba");  // smiley, not a control character
    EXPECT_EQ(cp437ToUtf8(0x00), " ");
    // Byte 0 is left out: it is shown as a blank, which is also byte 0x20, so it cannot make the
    // round trip.
    for (int b = 1; b < 256; ++b) {
        auto back = codePointToCp437(cp437ToCodePoint(static_cast<std::uint8_t>(b)));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b);
    }
    EXPECT_FALSE(codePointToCp437(0x20AC).has_value());  // euro sign
    EXPECT_FALSE(codePointToCp437('\n').has_value());
}

}  // namespace
}  // namespace krv::ui
