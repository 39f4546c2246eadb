/*
 * Checks DOS-style wildcard matching, directory listing and the lookup of a single entry. Apart
 * from the pure pattern table and the look at /dev/null, the tests build a small tree in a
 * temporary directory and query it by path, pattern and attribute mask. Listings are reduced to
 * their names and compared as vectors, so the order of the result is checked along with its
 * content. Sizes and attribute bits are then checked entry by entry.
 */
#include "platform/dirsearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "forbidden_calls.h"
#include "support/test_support.h"

namespace krv::platform {
namespace {

using krv::test::TempDir;
using krv::test::writeFile;

TEST(MatchWildcard, DosPatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // A final ".*" or "." also fits a name without a dot: "G*E.*" takes GAME with the star
    // covering "AM", while "README." refuses readme.txt because an extension follows. "*.ZIP"
    // still needs a real dot, so plain "zip" fails. The last row has no b to find; a matcher that
    // retried every split between its five stars would take combinatorially long to say so.
    const Case cases[] = {
        {"*.*", "README", true},
        {"*.*", "game.zip", true},
        {"*.*", "a.b.c", true},
        {"*", "README", true},
        {"*.ZIP", "game.zip", true},
        {"*.ZIP", "game.arj", false},
        {"*.ZIP", "zip", false},
        {"GAME?.ZIP", "game1.zip", true},
        {"GAME?.ZIP", "game.zip", false},
        {"G*E.*", "GAME", true},
        {"README.", "readme", true},
        {"README.", "readme.txt", false},
        {"FILE_ID.DIZ", "file_id.diz", true},
        {"*.DIZ", "file_id.dizz", false},
        {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

// Keeps the order of the entries, which the callers' expected lists rely on.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> result;
    for (const DirEntry& e : entries) result.push_back(e.name);
    return result;
}

TEST(FindFiles, AttributeMaskDecidesDirectoriesAndHiddenEntries) {
    TempDir dir;
    writeFile(dir / "b.zip", "12345");
    writeFile(dir / "README", "");
    writeFile(dir / ".hidden", "");
    writeFile(dir / "locked.txt", "");
    // Without write permission the file must come back as read-only, which the attribute check
    // below relies on.
    chmod((dir / "locked.txt").c_str(), 0444);
    mkdir((dir / "sub").c_str(), 0777);

    using V = std::vector<std::string>;
    // Names come in byte order, capitals before small letters: README ('R' is 0x52) stands before
    // b.zip ('b' is 0x62).
    EXPECT_EQ(names(findFiles(dir.path(), "*.*", kAttrNormal)),
              (V{"README", "b.zip", "locked.txt"}));
    // The directory bit adds directories to the ordinary files; it does not select directories
    // alone.
    EXPECT_EQ(names(findFiles(dir.path(), "*.*", kAttrDirectory)),
              (V{"README", "b.zip", "locked.txt", "sub"}));
    EXPECT_EQ(names(findFiles(dir.path(), "*.*", kAttrHidden | kAttrDirectory)),
              (V{".hidden", "README", "b.zip", "locked.txt", "sub"}));
    EXPECT_EQ(names(findFiles(dir.path(), "*.ZIP", kAttrNormal)), (V{"b.zip"}));
    // A directory that does not exist gives an empty list, the same as one without matches.
    EXPECT_TRUE(findFiles(dir / "nowhere", "*.*", kAttrNormal).empty());

    auto found = findFiles(dir.path(), "*.*", kAttrDirectory);
    for (const DirEntry& e : found) {
        if (e.name == "b.zip") {
            EXPECT_EQ(e.size, 5u);
        } else if (e.name == "locked.txt") {
            // The whole mask is compared, so a further bit set on the entry would fail here too.
            EXPECT_EQ(e.attributes, unsigned{kAttrReadOnly});
        } else if (e.name == "sub") {
            EXPECT_EQ(e.attributes, unsigned{kAttrDirectory});
        }
    }
}

// Links are never followed and pipes never opened: only regular files and real
// directories are found, the rest only when asked for, and then as special entries.
TEST(FindFiles, LinksPipesAndDevicesAreSpecialEntries) {
    TempDir dir;
    mkdir((dir / "up").c_str(), 0777);
    // The link targets lie outside the listed directory, so their names can appear in a result
    // only if a link was followed.
    mkdir((dir / "outside").c_str(), 0777);
    writeFile(dir / "outside/secret.txt", "private");
    writeFile(dir / "up/real.zip", "PK");
    mkdir((dir / "up/sub").c_str(), 0777);
    ASSERT_EQ(symlink((dir / "outside/secret.txt").c_str(), (dir / "up/link.zip").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "up/linkdir").c_str()), 0);
    // This link has no target, so a lookup that followed it would fail and lose the entry.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "up/dangling.zip").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "up/pipe.zip").c_str(), 0666), 0);

    using V = std::vector<std::string>;
    EXPECT_EQ(names(findFiles(dir / "up", "*.*", kAttrNormal | kAttrDirectory)),
              (V{"real.zip", "sub"}));
    const std::vector<DirEntry> all =
        findFiles(dir / "up", "*.*", kAttrNormal | kAttrDirectory | kAttrSpecial);
    EXPECT_EQ(names(all),
              (V{"dangling.zip", "link.zip", "linkdir", "pipe.zip", "real.zip", "sub"}));
    for (const DirEntry& e : all) {
        const bool special = e.name != "real.zip" && e.name != "sub";
        EXPECT_EQ((e.attributes & kAttrSpecial) != 0, special) << e.name;
        EXPECT_EQ((e.attributes & kAttrDirectory) != 0, e.name == "sub") << e.name;
        if (special) {
            // Zero is neither the 7 bytes of the linked secret.txt nor the length of the path a
            // link stores.
            EXPECT_EQ(e.size, 0u) << e.name;
        }
    }
    EXPECT_EQ(names(findFiles(dir / "up", "PIPE.ZIP", kAttrSpecial)), (V{"pipe.zip"}));
    if (access("/dev/null", F_OK) == 0) {
        const std::vector<DirEntry> dev = findFiles("/dev", "null", kAttrNormal | kAttrSpecial);
        // Must stop the test on failure, since the next line indexes the first entry.
        ASSERT_EQ(dev.size(), 1u);
        EXPECT_NE(dev[0].attributes & kAttrSpecial, 0u);
        EXPECT_TRUE(findFiles("/dev", "null", kAttrNormal).empty());
    }
}

TEST(FindFiles, DirectoryIsResolvedIgnoringCase) {
    TempDir dir;
    mkdir((dir / "work").c_str(), 0777);
    writeFile(dir / "work/a.arj", "");
    // Both the directory and the pattern differ in case from what is on disk.
    auto found = findFiles(dir / "WORK", "*.ARJ", kAttrNormal);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "a.arj");
}

TEST(StatEntry, ReportsTheOnDiskName) {
    TempDir dir;
    writeFile(dir / "game.zip", "abc");
    DirEntry entry;
    // The lookup ignores case, yet the entry carries the spelling on disk, not the one asked for.
    ASSERT_TRUE(statEntry(dir / "GAME.ZIP", entry));
    EXPECT_EQ(entry.name, "game.zip");
    EXPECT_EQ(entry.size, 3u);
    EXPECT_FALSE(statEntry(dir / "none.zip", entry));
}

// What the name or the kind the listing gives already rules out is not looked at: a
// listing of files only takes no status of a directory, a link, a pipe or a hidden name.
TEST(FindFiles, WhatTheNameOrKindRulesOutTakesNoStatus) {
    TempDir dir;
    mkdir((dir / "SUB").c_str(), 0777);
    mkdir((dir / "OTHER").c_str(), 0777);
    writeFile(dir / ".hidden", "");
    std::filesystem::create_symlink(dir / "SUB", dir / "LINK");
    ASSERT_EQ(mkfifo((dir / "FIFO").c_str(), 0600), 0);
    // The tree has no visible regular file, so the listing must be empty as well as finish under
    // the restriction.
    const test::Outcome outcome = test::runWithout({}, test::Statuses::OfHandlesOnly, [&] {
        return findFiles(dir.path(), "*.*", kAttrNormal).empty();
    });
    // Has to come before the check below, which an unfiltered run would fail without saying
    // anything about the listing.
    if (outcome == test::Outcome::Unfiltered) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(outcome, test::Outcome::True);
    // Asked for, they are all found, each from its status.
    EXPECT_EQ(names(findFiles(dir.path(), "*.*", kAttrDirectory | kAttrHidden | kAttrSpecial)),
              (std::vector<std::string>{".hidden", "FIFO", "LINK", "OTHER", "SUB"}));
}

}  // namespace
}  // namespace krv::platform
