// List files as sysops write them by hand, and the wildcard match of their patterns.
#include "common/listfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/report_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

using Entries = std::vector<std::string>;

TEST(MatchPattern, FollowsTheMatchAsBuilt) {
    const struct Case {
        const char* pattern;
        const char* name;
        int expected;
    } cases[] = {
        {"*.ZIP", "FILE.ZIP", 0},
        {"*.ZIP", "FILE.ARJ", 1},
        {"A*B", "AXB", 0},
        {"A*B", "AB", 0},
        {"*?Z", "AZ", 0},
        {"*?Z", "AXZ", 1},  // the '*' matches nothing before '?'
        {"?", "A", 0},
        {"?", "", 1},
        {"AB?D", "ABC", 1},  // the name ends first
        {"", "ANY", 1},      // an empty entry matches nothing
        {"*", "", 1},
        {"FILE.ZIP", "FILE.ZIP", 0},
        {"FILE.ZIP", "file.zip", 1},  // exact: callers upper-case names
        // No backtracking: '*' stops at the first occurrence of the next character.
        {"*A.ZIP", "BANANA.ZIP", 1},
        {"*N", "BANANA", 0},
        {"**.TXT", "READ.TXT", 0},
        {"ABC*", "ABC", 0},
        {"A*", "A", 0},
        {"A*C", "AB", 1},
        // Names longer than the pattern match: every pattern is also a prefix.
        {"FILE.ZIP", "FILE.ZIPX", 0},
        {"A", "ABC", 0},
        {"A*B", "AXBYB", 0},
        // Path-like entries only ever compare with plain names.
        {"..", "DATA.DAT", 1},
        {"/", "DATA.DAT", 1},
        {"../X", "X", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchPattern(c.pattern, c.name), c.expected)
            << "'" << c.pattern << "' against '" << c.name << "'";
}

TEST(ListParser, ReadsEntriesByTheLineRules) {
    const std::string longLine = std::string(130, 'x') + "TAIL";
    const struct Case {
        const char* what;
        std::string text;
        Entries expected;
    } cases[] = {
        {"nothing", "", {}},
        {"upper-cased and trimmed", "  \tfile.zip \t\r\n", {"FILE.ZIP"}},
        {"comments, also indented", "; note\n  ;indented\n\t; tab\nA\n", {"A"}},
        {"only comments and blank lines", "; a\n\n;\n", {""}},
        {"a blank line is an empty entry", "A\n   \nB\n", {"A", "", "B"}},
        {"CR LF and LF alike", "ONE\r\nTWO\nTHREE\r\n", {"ONE", "TWO", "THREE"}},
        {"no final line end", "ONE\nTWO", {"ONE", "TWO"}},
        {"a final line end adds nothing", "ONE\n", {"ONE"}},
        {"a ';' later in the line is text", "A;B\n", {"A;B"}},
        {"a NUL ends the line's text", std::string("AB\0CD\nEF\n", 9), {"AB", "EF"}},
        {"a lone CR inside stays", "A\rB\n", {"A\rB"}},
        {"high bytes are kept", "\x81\xE9.TXT\n", {"\x81\xE9.TXT"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseListText(c.text), c.expected) << c.what;
}

TEST(ListParser, OverlongLinesKeepTheirFirst126CharactersOnly) {
    // The rest of a long line is not a line of its own: a comment's tail must not turn
    // into an entry.
    const std::string comment = ";" + std::string(130, ' ') + "*";
    EXPECT_EQ(parseListText(comment + "\nA\n"), Entries{"A"});
    const std::string entry = std::string(126, 'x') + "TAIL\nB";
    EXPECT_EQ(parseListText(entry), (Entries{std::string(126, 'X'), "B"}));
    // Leading blanks count among the 126.
    const std::string indented = std::string(120, ' ') + "ABCDEFGHIJ\n";
    EXPECT_EQ(parseListText(indented), Entries{"ABCDEF"});
}

class ListFile : public ::testing::Test {
  protected:
    void SetUp() override { resetReporting(Program::Krv2); }
    TempDir dir;
};

TEST_F(ListFile, ReadsAFileWrittenByADosEditor) {
    writeFile(dir / "LIST.LST", "; header\r\none.zip\r\n\r\n  two*\r\nlast\x1a");
    Entries entries;
    ASSERT_EQ(loadListFile(dir / "LIST.LST", entries), 0);
    EXPECT_EQ(entries, (Entries{"ONE.ZIP", "", "TWO*", "LAST"}));
}

// A missing list stays missing: no retry boxes (those are for a list another program
// holds), and it is reported as not opened.
TEST_F(ListFile, AMissingListIsReportedAsUnopenedWithoutRetries) {
    Entries entries = {"stale"};
    EXPECT_EQ(loadListFile(dir / "NONE.LST", entries), -1);
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(recorded().sleeps.empty());
}

}  // namespace
}  // namespace krv::test
