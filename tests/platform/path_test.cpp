#include "platform/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/dircache.h"
#include "platform/path_stat.h"
#include "support/test_support.h"

// Every lookup on disk the resolver can make, counted while a test asks (the test
// binary is linked with these in front of the C library's).
namespace {
int diskLookups = -1;  // -1: not counting
}  // namespace
extern "C" {
int __real_lstat(const char* path, struct stat* st);
int __real_stat(const char* path, struct stat* st);
DIR* __real_opendir(const char* path);
int __wrap_lstat(const char* path, struct stat* st) {
    if (diskLookups >= 0) ++diskLookups;
    return __real_lstat(path, st);
}
int __wrap_stat(const char* path, struct stat* st) {
    if (diskLookups >= 0) ++diskLookups;
    return __real_stat(path, st);
}
DIR* __wrap_opendir(const char* path) {
    if (diskLookups >= 0) ++diskLookups;
    return __real_opendir(path);
}
}

namespace krv::platform {
namespace {

// The lookups on disk made while it lives.
class CountedLookups {
  public:
    CountedLookups() { diskLookups = 0; }
    ~CountedLookups() { diskLookups = -1; }
    CountedLookups(const CountedLookups&) = delete;
    CountedLookups& operator=(const CountedLookups&) = delete;
    int made() const { return diskLookups; }
};

using krv::test::TempDir;
using krv::test::writeFile;

TEST(ResolvePath, MatchesEachComponentIgnoringCase) {
    TempDir dir;
    mkdir((dir / "Uploads").c_str(), 0777);
    mkdir((dir / "Uploads/new").c_str(), 0777);
    writeFile(dir / "Uploads/new/game.zip", "PK");
    struct Case {
        std::string written, expected;
    };
    const Case cases[] = {
        {dir / "UPLOADS/NEW/GAME.ZIP", dir / "Uploads/new/game.zip"},
        {dir / "uploads/New/Game.Zip", dir / "Uploads/new/game.zip"},
        {dir / "UPLOADS/NEW/", dir / "Uploads/new/"},
        {dir / "UPLOADS//NEW/./GAME.ZIP", dir / "Uploads//new/./game.zip"},
        // Nothing matches: the path as written.
        {dir / "UPLOADS/OLD/GAME.ZIP", dir / "UPLOADS/OLD/GAME.ZIP"},
        {dir / "Uploads/new/game.zip", dir / "Uploads/new/game.zip"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(resolvePath(c.written), c.expected) << c.written;
}

TEST(ResolvePath, ExactNameWinsOverCaseVariant) {
    TempDir dir;
    writeFile(dir / "readme", "lower");
    writeFile(dir / "README", "upper");
    EXPECT_EQ(resolvePath(dir / "README"), dir / "README");
    EXPECT_EQ(resolvePath(dir / "readme"), dir / "readme");
    std::string other = resolvePath(dir / "ReadMe");
    EXPECT_TRUE(other == dir / "readme" || other == dir / "README") << other;
}

// Names looked up once are kept; whatever another process changes in the directory
// afterwards must still be seen by the next lookup.
TEST(ResolvePath, SeesChangesMadeByOthersAfterALookup) {
    TempDir dir;
    mkdir((dir / "Up").c_str(), 0777);
    writeFile(dir / "Up/game.zip", "PK");
    const std::string missing = dir / "UP/NEW.ZIP";
    EXPECT_EQ(resolvePath(missing), missing);
    EXPECT_EQ(resolvePath(dir / "UP/GAME.ZIP"), dir / "Up/game.zip");

    struct Step {
        const char* shell;  // run in the directory by another process
        std::string expected;
    };
    const Step steps[] = {
        {"touch Up/new.zip", dir / "Up/new.zip"},
        {"mv Up/new.zip Up/New.Zip", dir / "Up/New.Zip"},
        {"rm Up/New.Zip", missing},
        {"mv Up/game.zip Up/NeW.zIp", dir / "Up/NeW.zIp"},
        // The directory itself replaced by another of the same name.
        {"mv Up Gone && mkdir Up && touch Up/new.zip", dir / "Up/new.zip"},
        {"rm -r Up Gone", missing},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(krv::test::runProgram({"/bin/sh", "-c", step.shell}, dir.path()).exitCode, 0)
            << step.shell;
        EXPECT_EQ(resolvePath(missing), step.expected) << step.shell;
    }
}

// A directory path resolved once is taken again without a walk only while every name
// on it still matches as it did: each change on the way, by anyone, at any depth, is
// followed as a fresh walk would follow it; a link on the way is never taken for good.
TEST(ResolvePath, DirectoriesResolvedBeforeFollowEveryChangeOnTheWay) {
    TempDir dir;
    ASSERT_EQ(
        krv::test::runProgram({"/bin/sh", "-c", "mkdir -p Board/Work/data"}, dir.path()).exitCode,
        0);
    const std::string written = dir / "BOARD/WORK/DATA/FILE.TXT";
    const std::string writtenDir = dir / "BOARD/WORK/DATA/";
    struct Step {
        const char* shell;  // run in the directory by another process
        std::string file, directory;
    };
    const Step steps[] = {
        {"true", written, dir / "Board/Work/data/"},
        {"touch Board/Work/data/file.txt", dir / "Board/Work/data/file.txt",
         dir / "Board/Work/data/"},
        {"touch Board/other Board/Work/other", dir / "Board/Work/data/file.txt",
         dir / "Board/Work/data/"},
        {"mv Board/Work Board/work", dir / "Board/work/data/file.txt", dir / "Board/work/data/"},
        {"mv Board/work/data Board/work/Data", dir / "Board/work/Data/file.txt",
         dir / "Board/work/Data/"},
        // The name as written comes to exist on the way: it is taken as written.
        {"mkdir Board/WORK", written, writtenDir},
        {"rmdir Board/WORK", dir / "Board/work/Data/file.txt", dir / "Board/work/Data/"},
        {"mv Board/work Old && ln -s ../Old Board/Work", dir / "Board/Work/Data/file.txt",
         dir / "Board/Work/Data/"},
        {"mv Old Older", written, writtenDir},
        {"mv Older Old", dir / "Board/Work/Data/file.txt", dir / "Board/Work/Data/"},
        {"rm Board/Work && mv Board Gone && mkdir -p Board/Work/DATA && "
         "touch Board/Work/DATA/FILE.txt",
         dir / "Board/Work/DATA/FILE.txt", dir / "Board/Work/DATA/"},
        {"rm -r Board", written, writtenDir},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(krv::test::runProgram({"/bin/sh", "-c", step.shell}, dir.path()).exitCode, 0)
            << step.shell;
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(resolvePath(written), step.file) << step.shell;
            EXPECT_EQ(resolvePath(writtenDir), step.directory) << step.shell;
        }
    }
}

// A forked copy of the process looks names up without taking the parent's change
// reports from it.
TEST(ResolvePath, AForkedCopyLeavesTheParentItsChangeReports) {
    TempDir dir;
    const std::string missing = dir / "NEW.ZIP";
    EXPECT_EQ(resolvePath(missing), missing);
    writeFile(dir / "new.zip", "PK");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(resolvePath(missing) == dir / "new.zip" ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(resolvePath(missing), dir / "new.zip");
}

// Two spellings of a missing name: the first in directory order, as a scan finds it,
// also once the directory's names are kept.
TEST(ResolvePath, SeveralCaseVariantsGiveTheFirstInDirectoryOrder) {
    TempDir dir;
    writeFile(dir / "one.txt", "1");
    const std::string first = resolvePath(dir / "NOTE.TXT");
    EXPECT_EQ(first, dir / "NOTE.TXT");
    writeFile(dir / "note.txt", "a");
    writeFile(dir / "Note.txt", "b");
    std::string firstListed;
    if (DIR* listing = opendir(dir.path().c_str())) {
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "note.txt" || name == "Note.txt") {
                firstListed = name;
                break;
            }
        }
        closedir(listing);
    }
    EXPECT_EQ(resolvePath(dir / "NOTE.TXT"), dir / firstListed);
}

// The choice among several spellings is told to whoever asked to know, once per lookup
// that had to choose; an exact name or a single match is no choice.
struct SpellingChoice {
    std::string written, taken;
    int spellings;
};
std::vector<SpellingChoice>& spellingChoices() {
    static std::vector<SpellingChoice> choices;
    return choices;
}
void recordSpellingChoice(const std::string& written, const std::string& taken, int spellings) {
    spellingChoices().push_back({written, taken, spellings});
}

TEST(ResolvePath, AChoiceAmongSeveralSpellingsIsReported) {
    TempDir dir;
    mkdir((dir / "Lists").c_str(), 0777);
    mkdir((dir / "LISTS").c_str(), 0777);
    writeFile(dir / "Lists/dup.zip", "1");
    writeFile(dir / "Lists/DUP.ZIP", "2");
    writeFile(dir / "Lists/Dup.Zip", "3");
    writeFile(dir / "Lists/one.txt", "4");
    writeFile(dir / "LISTS/one.txt", "5");
    spellingChoices().clear();
    setSpellingReport(recordSpellingChoice);
    struct Case {
        std::string written;
        int spellings;  // 0: no choice made
    };
    const Case cases[] = {
        {dir / "Lists/DUP.ZIP", 0},  // as written
        {dir / "Lists/ONE.TXT", 0},  // one match
        {dir / "Lists/NONE.TXT", 0}, {dir / "Lists/dUP.zIP", 3},
        {dir / "lists/ONE.TXT", 2},  // the directory has two spellings
    };
    for (const Case& c : cases) {
        spellingChoices().clear();
        const std::string taken = resolvePath(c.written);
        if (c.spellings == 0) {
            EXPECT_TRUE(spellingChoices().empty()) << c.written;
            continue;
        }
        ASSERT_EQ(spellingChoices().size(), 1u) << c.written;
        EXPECT_EQ(spellingChoices()[0].written, c.written);
        EXPECT_EQ(spellingChoices()[0].taken, taken);
        EXPECT_EQ(spellingChoices()[0].spellings, c.spellings);
    }
    setSpellingReport(nullptr);
    spellingChoices().clear();
    resolvePath(dir / "Lists/dUP.zIP");
    EXPECT_TRUE(spellingChoices().empty());
}

// A board's own paths are written in upper case and its directories are not: once the
// names on the way are kept, a path is resolved again without a lookup on disk, whether
// it names a file, a directory or nothing, until someone changes a name on the way.
TEST(ResolvePath, KeptNamesAnswerAgainWithNoLookupOnDisk) {
    TempDir dir;
    if (!namesCanBeKept(dir.path())) GTEST_SKIP() << "no names kept on this file system";
    ASSERT_EQ(krv::test::runProgram({"/bin/sh", "-c", "mkdir -p Board/work && touch Board/db.idx"},
                                    dir.path())
                  .exitCode,
              0);
    struct Case {
        std::string written, expected;
    };
    const Case cases[] = {
        {dir / "BOARD/DB.IDX", dir / "Board/db.idx"},
        {dir / "BOARD/WORK/", dir / "Board/work/"},
        {dir / "BOARD/WORK", dir / "Board/work"},
        {dir / "Board/work/$FFFF.KRV", dir / "Board/work/$FFFF.KRV"},  // not there
        {dir / "BOARD/DB.$PD/", dir / "BOARD/DB.$PD/"},                // not there
        {dir / "BOARD/DB.$PD/0001.DAT", dir / "BOARD/DB.$PD/0001.DAT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolvePath(c.written), c.expected) << c.written;
        CountedLookups counted;
        for (int again = 0; again < 3; ++again)
            EXPECT_EQ(resolvePath(c.written), c.expected) << c.written;
        EXPECT_EQ(counted.made(), 0) << c.written;
    }
    // Names made, renamed and removed by others are answered from their reports.
    struct Step {
        const char* shell;
        std::string written, expected;
    };
    const Step steps[] = {
        {"touch Board/work/'$FFFF.krv'", dir / "Board/work/$FFFF.KRV",
         dir / "Board/work/$FFFF.krv"},
        {"mkdir 'Board/DB.$PD'", dir / "BOARD/DB.$PD/", dir / "Board/DB.$PD/"},
        {"mv Board/db.idx Board/DB.IDX", dir / "BOARD/DB.IDX", dir / "Board/DB.IDX"},
        {"rm Board/work/'$FFFF.krv'", dir / "Board/work/$FFFF.KRV", dir / "Board/work/$FFFF.KRV"},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(krv::test::runProgram({"/bin/sh", "-c", step.shell}, dir.path()).exitCode, 0)
            << step.shell;
        CountedLookups counted;
        EXPECT_EQ(resolvePath(step.written), step.expected) << step.shell;
        EXPECT_EQ(counted.made(), 0) << step.shell;
    }
}

// Two names swapped in one step (by anyone) are both still there; its reports read like
// a name moved in and out again, which a move in and then away really is.
TEST(ResolvePath, SwappedNamesAreBothStillFound) {
    TempDir dir;
    if (!namesCanBeKept(dir.path())) GTEST_SKIP() << "no names kept on this file system";
    ASSERT_EQ(
        krv::test::runProgram(
            {"/bin/sh", "-c", "mkdir Up Work && touch Up/a.zip Up/b.zip Work/c.krv"}, dir.path())
            .exitCode,
        0);
    for (const char* written : {"UP/A.ZIP", "UP/B.ZIP", "WORK/C.KRV", "UP/NEW.ZIP"})
        resolvePath(dir / written);  // the directories and names are kept from here
    const auto swap = [&](const char* a, const char* b) {
        return renameat2(AT_FDCWD, (dir / a).c_str(), AT_FDCWD, (dir / b).c_str(), RENAME_EXCHANGE);
    };
    const auto move = [&](const char* a, const char* b) {
        return std::rename((dir / a).c_str(), (dir / b).c_str());
    };
    struct Step {
        const char* what;
        std::function<int()> change;
        std::vector<std::pair<std::string, std::string>> expected;  // written, resolved
    };
    const Step steps[] = {
        {"a swap in one directory",
         [&] { return swap("Up/a.zip", "Up/b.zip"); },
         {{"UP/A.ZIP", "Up/a.zip"}, {"UP/B.ZIP", "Up/b.zip"}}},
        {"a swap across directories",
         [&] { return swap("Work/c.krv", "Up/a.zip"); },
         {{"UP/A.ZIP", "Up/a.zip"}, {"WORK/C.KRV", "Work/c.krv"}}},
        {"a move in and then away",
         [&] { return move("Work/c.krv", "Up/new.zip") || move("Up/new.zip", "Work/back.krv"); },
         {{"UP/NEW.ZIP", "UP/NEW.ZIP"}, {"WORK/BACK.KRV", "Work/back.krv"}}},
        {"a swap with a name moved in just before",
         [&] { return move("Work/back.krv", "Up/new.zip") || swap("Up/new.zip", "Up/b.zip"); },
         {{"UP/NEW.ZIP", "Up/new.zip"},
          {"UP/B.ZIP", "Up/b.zip"},
          {"WORK/BACK.KRV", "WORK/BACK.KRV"}}},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(step.change(), 0) << step.what;
        for (const auto& [written, resolved] : step.expected)
            EXPECT_EQ(resolvePath(dir / written), dir / resolved) << step.what << ": " << written;
    }
}

// More changes than one read of their reports holds are all seen by the next lookup.
TEST(ResolvePath, ChangesBeyondOneReadOfTheReportsAreAllSeen) {
    TempDir dir;
    mkdir((dir / "Up").c_str(), 0777);
    const std::string first = dir / "UP/UPLOAD-WITH-A-LONG-NAME-NUMBER-0001.ZIP";
    const std::string last = dir / "UP/UPLOAD-WITH-A-LONG-NAME-NUMBER-0600.ZIP";
    EXPECT_EQ(resolvePath(last), last);
    ASSERT_EQ(krv::test::runProgram(
                  {"/bin/sh", "-c",
                   "seq -f Up/upload-with-a-long-name-number-%04g.zip 1 600 | xargs touch"},
                  dir.path())
                  .exitCode,
              0);
    EXPECT_EQ(resolvePath(first), dir / "Up/upload-with-a-long-name-number-0001.zip");
    EXPECT_EQ(resolvePath(last), dir / "Up/upload-with-a-long-name-number-0600.zip");
}

// The status of a path the kept names resolve takes one lookup, of the entry found: the
// name as written is not tried again. A link is followed or not as asked.
TEST(ResolvePath, StatusOfAKeptNameTakesOneLookup) {
    TempDir dir;
    if (!namesCanBeKept(dir.path())) GTEST_SKIP() << "no names kept on this file system";
    ASSERT_EQ(krv::test::runProgram({"/bin/sh", "-c",
                                     "mkdir Lists && printf 12345 >Lists/files.lst && "
                                     "ln -s files.lst Lists/link.lst"},
                                    dir.path())
                  .exitCode,
              0);
    const std::string file = dir / "LISTS/FILES.LST";
    const std::string link = dir / "LISTS/LINK.LST";
    struct stat st;
    bool found = false;
    resolvePath(file);
    for (int pass = 0; pass < 2; ++pass) {
        CountedLookups counted;
        EXPECT_EQ(resolvePathStat(file, st, found), dir / "Lists/files.lst");
        EXPECT_TRUE(found && S_ISREG(st.st_mode) && st.st_size == 5);
        EXPECT_EQ(resolvePathStat(link, st, found), dir / "Lists/link.lst");
        EXPECT_TRUE(found && S_ISREG(st.st_mode) && st.st_size == 5);
        EXPECT_EQ(resolvePathLinkStat(link, st, found), dir / "Lists/link.lst");
        EXPECT_TRUE(found && S_ISLNK(st.st_mode));
        EXPECT_EQ(resolvePathStat(dir / "LISTS/NONE.LST", st, found), dir / "LISTS/NONE.LST");
        EXPECT_FALSE(found);
        EXPECT_EQ(counted.made(), 3);
    }
}

TEST(ResolveForCreate, ResolvesParentsAndKeepsTheNewName) {
    TempDir dir;
    mkdir((dir / "work").c_str(), 0777);
    EXPECT_EQ(resolveForCreate(dir / "WORK/$LOG0001"), dir / "work/$LOG0001");
    EXPECT_EQ(resolveForCreate(dir / "MISSING/X.TXT"), dir / "MISSING/X.TXT");
    EXPECT_EQ(resolveForCreate("NEWFILE"), "NEWFILE");
}

TEST(PathParts, SplitAtTheLastComponentOnly) {
    struct Case {
        std::string path, base, dir, ext;
    };
    const Case cases[] = {
        {"/bbs/up/FILE.TAR.GZ", "FILE.TAR.GZ", "/bbs/up/", "GZ"},
        {"/home/s/.bbs/README", "README", "/home/s/.bbs/", ""},
        {"GAME.ZIP", "GAME.ZIP", "", "ZIP"},
        {"/work/", "", "/work/", ""},
        {".profile", ".profile", "", ""},
        {"NAME.", "NAME.", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(baseName(c.path), c.base) << c.path;
        EXPECT_EQ(dirPart(c.path), c.dir) << c.path;
        EXPECT_EQ(extensionOf(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(upperCase("game-1.zip\xe4"), "GAME-1.ZIP\xe4");
}

TEST(FitsDosName, EightDotThree) {
    struct Case {
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {"A", true},
        {"ABCDEFGH", true},
        {"ABCDEFGH.ZIP", true},
        {"A.B", true},
        {"ABCDEFGHI", false},
        {"ABCDEFGHI.ZIP", false},
        {"A.ABCD", false},
        {"A.TAR.GZ", false},
        {".ZIP", false},
        {"NAME.", false},
        {"", false},
        {"DIR/A.ZIP", false},
        // The characters a DOS name may hold, code page bytes among them.
        {"GAME-1_~.ZIP", true},
        {"!#$%&'().@^`", true},
        {"{}.~", true},
        {"\x80\x9A\xE1\xFF.\xB0", true},
        // Wildcards, word separators, blanks and control bytes it may not.
        {"*.ZIP", false},
        {"*", false},
        {"GAME?.ZIP", false},
        {"[A-Z]*.ZIP", false},
        {"[A].ZIP", false},
        {"A B.ZIP", false},
        {" .ZIP", false},
        {"A.ZI ", false},
        {"A\tB.ZIP", false},
        {"A\nB.ZIP", false},
        {"A\rB.ZIP", false},
        {"\x1B[2J.ZIP", false},
        {"A\x7F.ZIP", false},
        {std::string("A\0B.ZIP", 7), false},
        {"A\"B.ZIP", false},
        {"A+B.ZIP", false},
        {"A,B.ZIP", false},
        {"A:B.ZIP", false},
        {"A;B.ZIP", false},
        {"A<B.ZIP", false},
        {"A=B.ZIP", false},
        {"A>B.ZIP", false},
        {"A\\B.ZIP", false},
        {"A|B.ZIP", false},
    };
    for (const Case& c : cases) EXPECT_EQ(fitsDosName(c.name), c.fits) << printableName(c.name);
}

TEST(FitsDosPattern, DosNamesWithWildcardsOnly) {
    struct Case {
        std::string pattern;
        bool fits;
    };
    const Case cases[] = {
        {"*.*", true},         {"*", true},         {"*.ZIP", true},       {"GAME?.ZIP", true},
        {"B*.Z?P", true},      {"GAME.ZIP", true},  {"[A-Z]*.ZIP", false}, {"A B.ZIP", false},
        {"*.ZIP;X", false},    {"*.TAR.GZ", false}, {"*.ZIPX", false},     {"", false},
        {"\x1B[2J*.*", false}, {"A\nB.*", false},   {"DIR/*.*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitsDosPattern(c.pattern), c.fits) << printableName(c.pattern);
}

TEST(PrintableName, ControlBytesAndBackslashesAreWrittenOut) {
    struct Case {
        std::string raw, shown;
    };
    const Case cases[] = {
        {"GAME.ZIP", "GAME.ZIP"},
        {"\x1B[2J\x1B]0;owned\x07.ZIP", "\\x1B[2J\\x1B]0;owned\\x07.ZIP"},
        {"TWO\nLINES\r", "TWO\\x0ALINES\\x0D"},
        {std::string("NUL\0", 4), "NUL\\x00"},
        {"DEL\x7F", "DEL\\x7F"},
        // A backslash in the name itself cannot pass for an escape.
        {"A\\x1B", "A\\x5Cx1B"},
        {"*.* [A-Z] \x80\xE9", "*.* [A-Z] \x80\xE9"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(printableName(c.raw), c.shown) << c.shown;
}

}  // namespace
}  // namespace krv::platform
