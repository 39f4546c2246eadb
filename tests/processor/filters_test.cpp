// The filters and TCANs on a set's file table, the description lines and an unpacked
// archive's directory: each list's effect on the records, the modes each applies in,
// and lists that cannot be opened.
#include "processor/filters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/config.h"
#include "platform/fileops.h"
#include "processor/dropfile.h"
#include "processor/hooks.h"
#include "processor/results_fixture.h"
#include "support/test_support.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

// The extension is the text after the first dot, so "GOOD.ZIP" gives "ZIP" and a bare "GAME" gives
// an empty one. The name keeps its extension, and both size fields get the same value. The result,
// marks and flags keep their defaults, which the tests rely on when they expect 0.
FileEntry upload(const std::string& name, std::int32_t size = 1000) {
    FileEntry entry;
    entry.name = name;
    const std::size_t dot = name.find('.');
    entry.oldExt = entry.newExt = dot == std::string::npos ? "" : name.substr(dot + 1);
    entry.originalSize = entry.newSize = size;
    return entry;
}

// Gives each test a temporary directory as the current directory, because removeExcludedFiles() is
// handed no path and works on the directory at hand. The filters read shared state (configuration,
// online user, run mode), so a test sets those first, then calls a filter and looks at the entry,
// the shared set state and the log.
class Filters : public test::ResultsFixture {
  protected:
    // The online user is global and would carry a name over from an earlier test, so it is reset
    // here. The starting directory has to be held before the change, or TearDown() would have
    // nothing to go back to.
    void SetUp() override {
        ResultsFixture::SetUp();
        onlineUser() = OnlineUser{};
        runState().runMode = kModeBatch;
        start_ = platform::holdCurrentDirectory();
        ASSERT_GE(start_, 0);
        ASSERT_EQ(platform::setCurrentDirectory(dir.path()), 0);
    }
    // Leaves the temporary directory before anything else is torn down; dir itself goes only when
    // the fixture object is destroyed, after this. The held directory may be released only once it
    // has been returned to.
    void TearDown() override {
        platform::returnToDirectory(start_);
        platform::releaseDirectory(start_);
        ResultsFixture::TearDown();
    }
    // Writes a list file and returns its path.
    std::string list(const std::string& name, const std::string& text) {
        test::writeFile(dir / name, text);
        return dir / name;
    }
    // Searches the whole log of the test, so a message from an earlier step in the same test
    // matches as well.
    bool logged(const std::string& text) { return logText().find(text) != std::string::npos; }

    test::TempDir dir;
    int start_ = -1;
};

// The user name matches the list throughout the first part, so the run mode alone decides whether
// the flag is set. The first list line is a comment and the lines end in CR LF; neither may get in
// the way of the match.
TEST_F(Filters, PrivilegedUserMarksTheOnlineUploadOnly) {
    config().privUserList = list("PRIVUSER.LST", "; sysops\r\nJOHN DOE\r\n");
    onlineUser().userName = "JOHN DOE";
    std::vector<FileEntry> table = {upload("GOOD.ZIP")};

    runState().runMode = kModeBatch;  // nobody is on line
    applyGeneralFilters(table);
    EXPECT_EQ(table[0].entryFlags & kEntryPrivUser, 0u);

    for (int mode : {kModeUpload, kModeTest, kModeAttach}) {
        // A fresh table for each mode: a flag set in one round would otherwise still be there in
        // the next and hide a mode that sets nothing.
        table = {upload("GOOD.ZIP")};
        runState().runMode = mode;
        applyGeneralFilters(table);
        EXPECT_NE(table[0].entryFlags & kEntryPrivUser, 0u) << mode;
    }
    // The listed name is a prefix of this one. The exclusion list accepts such a match (AD takes
    // ADVERT.COM), the user list must not.
    onlineUser().userName = "JOHN DOES";  // exact names only
    EXPECT_EQ(isPrivilegedUser(), 0);
}

TEST_F(Filters, AnEmptyUserNameIsNeverPrivileged) {
    // A blank line in the list is an empty entry; a caller without a name must not match it.
    config().privUserList = list("PRIVUSER.LST", "JOHN DOE\n\n");
    onlineUser().userName = "";
    EXPECT_EQ(isPrivilegedUser(), 0);
}

// Takes both ways to the privilege: by the caller's name in upload mode, then by the file's name
// in batch mode, where the caller does not count.
TEST_F(Filters, PrivilegedUploadsPassTheNameAndSizeTcans) {
    ConfigRecord& cfg = config();
    cfg.privFileList = list("PRIVFILE.LST", "SYSOP*\n");
    cfg.privUserList = list("PRIVUSER.LST", "JOHN DOE\n");
    cfg.filenameTcanFile = list("FILENAME.TCN", "*.EXE\n");
    cfg.minUploadK = 10;
    onlineUser().userName = "JOHN DOE";
    runState().runMode = kModeUpload;
    // This upload would fail twice without the privilege: its name matches *.EXE and 5 bytes is
    // far below the 10K minimum.
    std::vector<FileEntry> table = {upload("CALLER.EXE", 5)};
    applyGeneralFilters(table);
    EXPECT_EQ(table[0].result, 0);
    EXPECT_EQ(table[0].marks, 0);

    runState().runMode = kModeBatch;
    // SYSOP.EXE would fail on name and size like the one above. OTHER.EXE has 50000 bytes, more
    // than 10 * 1024 = 10240, so only its name can fail it and its marks must be exactly the name
    // mark.
    table = {upload("SYSOP.EXE", 5), upload("OTHER.EXE", 50000)};
    applyGeneralFilters(table);
    EXPECT_NE(table[0].entryFlags & kEntryPrivFile, 0u);
    EXPECT_EQ(table[0].result, 0);
    EXPECT_EQ(table[1].result, kFailTcan);
    EXPECT_EQ(table[1].marks, kMarkTcanName);
    EXPECT_EQ(setState().operationText, "Filename");
}

TEST_F(Filters, NeverProcessPassesTheUploadAsOneFileDatedByItsEntry) {
    test::writeFile(dir / "MANUAL.PDF", std::string(777, 'p'));
    // A DOS date packs the years since 1980, the month and the day: 15, 6 and 1 make 1 June 1995.
    // The time is left at 0.
    platform::DosStamp stamp{static_cast<std::uint16_t>((15 << 9) | (6 << 5) | 1), 0};
    ASSERT_TRUE(platform::setFileStamp(dir / "MANUAL.PDF", stamp));
    // Two entries name it: it is still one file.
    config().noProcessList = list("NOPROC.LST", "*.PDF\nMANUAL*\n");
    // The first upload matches both list entries, so counting once per match would give 2 files
    // and 1554 bytes. The second matches neither and must come through untouched.
    std::vector<FileEntry> table = {upload("MANUAL.PDF", 777), upload("GOOD.ZIP")};
    applyGeneralFilters(table);
    const FileEntry& e = table[0];
    EXPECT_EQ(e.result, kResultNeverProcess);
    EXPECT_EQ(e.fileCount, 1);
    EXPECT_EQ(e.totalBytes, 777);
    EXPECT_EQ(e.newestDate, stamp.date);
    EXPECT_EQ(e.oldestDate, stamp.date);
    EXPECT_EQ(table[1].result, 0);
}

// Each upload can fail in one way only: WAREZ.ZIP has 10 bytes and fits the 1K maximum, while
// BIG.ZIP has a harmless name but 2000 bytes against 1024. A mode that applied just one of the two
// checks would therefore show up.
TEST_F(Filters, NameAndSizeTcansApplyInBatchAndUploadOnly) {
    ConfigRecord& cfg = config();
    cfg.filenameTcanFile = list("FILENAME.TCN", "WAREZ*\n");
    cfg.maxUploadK = 1;
    const struct Mode {
        int mode;
        bool applies;
    } modes[] = {{kModeBatch, true},   {kModeUpload, true},   {kModeOverride, false},
                 {kModeRetest, false}, {kModeConvert, false}, {kModeTest, false},
                 {kModeAttach, false}};
    for (const Mode& m : modes) {
        runState().runMode = m.mode;
        std::vector<FileEntry> table = {upload("WAREZ.ZIP", 10), upload("BIG.ZIP", 2000)};
        applyGeneralFilters(table);
        EXPECT_EQ(table[0].result, m.applies ? kFailTcan : 0) << m.mode;
        EXPECT_EQ(table[1].result, m.applies ? kFailTcan : 0) << m.mode;
    }
}

// Limits are multiplied by 1024 and are inclusive: with a minimum of 10, 10240 bytes passes and
// 10239 fails; with a maximum of 20, 20480 passes and 20481 fails. A limit of 0 is switched off.
TEST_F(Filters, SizeLimitsAreWholeKilobytes) {
    const struct Case {
        std::int16_t minK, maxK;
        std::int32_t size;
        std::uint8_t mark;
        const char* text;
    } cases[] = {
        {10, 0, 10239, kMarkTcanMinSize, "Minimum size"},
        {10, 0, 10240, 0, ""},
        {0, 0, INT32_MAX, 0, ""},  // no maximum
        {0, 20, 20480, 0, ""},
        {0, 20, 20481, kMarkTcanMaxSize, "Maximum size"},
        {10, 20, 5, kMarkTcanMinSize, "Minimum size"},
        {-5, -5, 1 << 30, 0, ""},  // a damaged record's negative limits limit nothing
    };
    for (const Case& c : cases) {
        config().minUploadK = c.minK;
        config().maxUploadK = c.maxK;
        // A passing case expects an empty text, so what the failing case before it left behind has
        // to be cleared.
        setState().operationText.clear();
        std::vector<FileEntry> table = {upload("FILE.ZIP", c.size)};
        tcanSizes(table);
        EXPECT_EQ(table[0].marks, c.mark) << c.size;
        EXPECT_EQ(table[0].result, c.mark != 0 ? kFailTcan : 0) << c.size;
        EXPECT_EQ(setState().operationText, c.text) << c.size;
    }
}

TEST_F(Filters, DescriptionTcanSkipsTheFirstWordOfEachLine) {
    config().descTcanFile = list("DESCRIP.TCN", "; words\nCRACK\n\n");
    const struct Case {
        std::vector<std::string> lines;
        bool fails;
    } cases[] = {
        // The word is the file name on the first line: not held against it.
        {{"CRACK.ZIP  1234  01-01-95  A game\n"}, false},
        {{"CRACK       1234  01-01-95  A good game\n"}, false},
        {{"GAME.ZIP    1234  01-01-95  The crack  of dawn\n"}, true},
        {{"GAME.ZIP    1234  01-01-95  The\n", "     | crack\n"}, true},
        {{"GAME.ZIP    1234  01-01-95  The\n", "crack is the marker here\n"}, false},
        // The last word of a line counts as well, line end or not.
        {{"GAME.ZIP    1234  01-01-95  no crack\n"}, true},
        {{"GAME.ZIP    1234  01-01-95  cracked   twice\n"}, false},
    };
    // Matching ignores case but takes whole words: "crack" meets the entry CRACK, "cracked" does
    // not. In "     | crack" the skipped first word is the bar, so the word after it counts; in
    // "crack is the marker here" the listed word is itself the one skipped.
    for (const Case& c : cases) {
        FileEntry entry = upload("GAME");
        setState().operationText.clear();
        applyDescriptionTcan(entry, c.lines);
        EXPECT_EQ(entry.result, c.fails ? kFailTcan : 0) << c.lines[0];
        EXPECT_EQ(entry.marks, c.fails ? kMarkTcanDesc : 0) << c.lines[0];
        EXPECT_EQ(setState().operationText, c.fails ? "Description" : "") << c.lines[0];
    }
    // Privileged and failed uploads are not looked at.
    const std::vector<std::string> bad = {"GAME.ZIP  1  01-01-95  crack\n"};
    FileEntry privileged = upload("GAME");
    // The same line would fail an ordinary entry, so the flag alone keeps the result at 0.
    privileged.entryFlags |= kEntryPrivFile;
    applyDescriptionTcan(privileged, bad);
    EXPECT_EQ(privileged.result, 0);
    FileEntry failed = upload("GAME");
    // An earlier failure must keep its own reason: kFailAge may not be replaced by kFailTcan, and
    // no description mark is added.
    failed.result = kFailAge;
    applyDescriptionTcan(failed, bad);
    EXPECT_EQ(failed.result, kFailAge);
    EXPECT_EQ(failed.marks, 0);
}

// The list is in upper case, so "readme.txt" matches only if the name is raised first. The second
// entry shows that wildcards work here too.
TEST_F(Filters, SpecialFilesAreMatchedUpperCased) {
    config().processList = list("PROC.LST", "README.TXT\n*.NFO\n");
    EXPECT_TRUE(isSpecialFile("README.TXT"));
    EXPECT_TRUE(isSpecialFile("readme.txt"));
    EXPECT_TRUE(isSpecialFile("GROUP.NFO"));
    EXPECT_FALSE(isSpecialFile("JUNK.DAT"));
}

TEST_F(Filters, ExclusionRemovesMatchingFilesOfThisDirectoryOnly) {
    // The "archive" is unpacked in UNPACK; OUTSIDE lies beside it.
    fs::create_directories(dir / "UNPACK/SUB");
    fs::create_directories(dir / "OUTSIDE");
    for (const char* name :
         {"UNPACK/README.TXT", "UNPACK/ad.txt", "UNPACK/ADVERT.COM", "UNPACK/.hidden_ad",
          "UNPACK/SUB/AD.TXT", "OUTSIDE/AD.TXT", "OUTSIDE/X", "AD.TXT"})
        test::writeFile(dir / name, "keep");
    // The link's name matches AD while its target lies outside the directory. Removing it must
    // take the link and leave the target.
    fs::create_symlink(dir / "OUTSIDE/AD.TXT", dir / "UNPACK/ADLINK");
    fs::create_directory(dir / "UNPACK/ADDIR");
    // The entries with ".." or "/" name things outside the unpacked directory and must match
    // nothing. AD has no wildcard and still works as a prefix; .HIDDEN* shows that names starting
    // with a dot are looked at and compared without regard to case.
    config().exclusionList =
        list("EXCLUDE.LST", "; never published\n..\n/\n../X\n../AD.TXT\nAD\n.HIDDEN*\n");
    reportState().debugLevel = 1;
    ASSERT_EQ(platform::setCurrentDirectory(dir / "UNPACK"), 0);

    FileEntry entry = upload("UPLOAD");
    // AD.TXT, ADVERT.COM (a prefix match), the link itself and the hidden file go.
    EXPECT_EQ(removeExcludedFiles(entry), 4);
    EXPECT_EQ(entry.marks, kMarkExcluded);
    EXPECT_TRUE(fs::exists(dir / "UNPACK/README.TXT"));
    EXPECT_FALSE(fs::exists(dir / "UNPACK/ad.txt"));
    EXPECT_FALSE(fs::exists(dir / "UNPACK/ADVERT.COM"));
    EXPECT_FALSE(fs::exists(dir / "UNPACK/.hidden_ad"));
    // Asked with is_symlink because exists() follows a link.
    EXPECT_FALSE(fs::is_symlink(dir / "UNPACK/ADLINK"));
    // Subdirectories are not visited, and nothing outside is touched.
    EXPECT_TRUE(fs::is_directory(dir / "UNPACK/ADDIR"));
    EXPECT_TRUE(fs::exists(dir / "UNPACK/SUB/AD.TXT"));
    EXPECT_EQ(test::readFile(dir / "OUTSIDE/AD.TXT"), "keep");
    EXPECT_TRUE(fs::exists(dir / "OUTSIDE/X"));
    EXPECT_TRUE(fs::exists(dir / "AD.TXT"));
    EXPECT_TRUE(logged("\nProcessing filter '" + config().exclusionList + "'...OK\n")) << logText();

    // A second pass finds nothing more and leaves the mark off a fresh entry.
    FileEntry again = upload("UPLOAD");
    // The new entry matters: the mark set on the first one would still be there whatever this pass
    // did.
    EXPECT_EQ(removeExcludedFiles(again), 0);
    EXPECT_EQ(again.marks, 0);

    // '*' takes every file of the directory, still none below it.
    config().exclusionList = list("EXCLUDE.LST", "*\n");
    // README.TXT is the only plain file left by now, hence 1; SUB and ADDIR match '*' as well but
    // are directories.
    EXPECT_EQ(removeExcludedFiles(again), 1);
    EXPECT_TRUE(fs::exists(dir / "UNPACK/SUB/AD.TXT"));
}

TEST_F(Filters, AListIsReadAgainOnlyWhenItsFileChanged) {
    // Each case starts from a list naming ONE.TXT, stamped an hour ago and read once,
    // then puts TWO.TXT (the same size) in its place in its own way.
    const std::int64_t anHourAgo = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        bool readAgain;
    };
    // "ONE.TXT" and "TWO.TXT" with a line feed are 8 bytes each, so size and stamp can be varied
    // one at a time. readAgain tells whether the change must be noticed.
    const std::vector<Case> cases = {
        {"rewritten, its stamp put back",  // nothing tells it changed: the list kept serves
         [&](const std::string& path) {
             test::writeFile(path, "TWO.TXT\n");
             platform::setFileTime(path, anHourAgo);
         },
         false},
        {"rewritten with a new stamp",
         [&](const std::string& path) {
             test::writeFile(path, "TWO.TXT\n");
             platform::setFileTime(path, anHourAgo + 60);
         },
         true},
        {"another size, its stamp put back",
         [&](const std::string& path) {
             // The CR makes it 9 bytes instead of 8; with the stamp put back, the size is the one
             // thing that gives the change away.
             test::writeFile(path, "TWO.TXT\r\n");
             platform::setFileTime(path, anHourAgo);
         },
         true},
        {"another file put under its name",
         [&](const std::string& path) {
             // Written beside the list and renamed over it, so size and stamp both equal the old
             // ones. Comparing those two alone would serve the old list; the file itself has to be
             // recognised as another one.
             test::writeFile(path + ".NEW", "TWO.TXT\n");
             platform::setFileTime(path + ".NEW", anHourAgo);
             fs::rename(path + ".NEW", path);
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new file name for each case (PROC1.LST, PROC2.LST and so on), so a list kept from one
        // case cannot answer for the next.
        config().processList = list("PROC" + std::to_string(++n) + ".LST", "ONE.TXT\n");
        ASSERT_TRUE(platform::setFileTime(config().processList, anHourAgo));
        // This first read is what gets the list kept; without it the later lookups would read the
        // file fresh in any case and prove nothing.
        ASSERT_TRUE(isSpecialFile("ONE.TXT")) << c.what;
        c.change(config().processList);
        EXPECT_EQ(isSpecialFile("TWO.TXT"), c.readAgain) << c.what;
        EXPECT_EQ(isSpecialFile("ONE.TXT"), !c.readAgain) << c.what;
    }

    // A list stamped just now may change again within the same stamp: it is never kept.
    config().processList = list("RECENT.LST", "ONE.TXT\n");
    ASSERT_TRUE(platform::setFileTime(config().processList, now));
    EXPECT_TRUE(isSpecialFile("ONE.TXT"));
    // The same change as in the first case above, same size and same stamp, but here it must be
    // noticed because the stamp is recent.
    test::writeFile(config().processList, "TWO.TXT\n");
    ASSERT_TRUE(platform::setFileTime(config().processList, now));
    EXPECT_TRUE(isSpecialFile("TWO.TXT"));

    // A list removed after it was read is one that cannot be opened, not the old one.
    config().exclusionList = list("GONE.LST", "*\n");
    ASSERT_TRUE(platform::setFileTime(config().exclusionList, anHourAgo));
    fs::create_directory(dir / "UNPACK");
    // The list lies in the parent directory and its '*' takes every file at hand, so the test has
    // to move away from it before the exclusion runs.
    ASSERT_EQ(platform::setCurrentDirectory(dir / "UNPACK"), 0);
    test::writeFile(dir / "UNPACK/FILE.TXT", "x");
    FileEntry entry = upload("UPLOAD");
    EXPECT_EQ(removeExcludedFiles(entry), 1);
    fs::remove(config().exclusionList);
    // The pass before deleted this file. It is put back so that its survival shows the old '*' was
    // not applied again.
    test::writeFile(dir / "UNPACK/FILE.TXT", "x");
    EXPECT_EQ(removeExcludedFiles(entry), -1);
    EXPECT_TRUE(fs::exists(dir / "UNPACK/FILE.TXT"));
    EXPECT_TRUE(logged("Can't open the filter list '" + config().exclusionList + "'"));
}

// One file serves all seven settings. It holds a comment, an empty line, a line of blanks and a
// comment after a tab, and none of them may become an entry.
TEST_F(Filters, ListsOfCommentsAndBlankLinesChangeNothing) {
    ConfigRecord& cfg = config();
    const std::string empty = list("EMPTY.LST", "; nothing yet\r\n\r\n   \r\n\t;\r\n");
    for (std::string* setting :
         {&cfg.privUserList, &cfg.privFileList, &cfg.noProcessList, &cfg.filenameTcanFile,
          &cfg.descTcanFile, &cfg.processList, &cfg.exclusionList})
        *setting = empty;
    // An empty name would match if any blank line were taken for an entry.
    onlineUser().userName = "";
    runState().runMode = kModeUpload;
    std::vector<FileEntry> table = {upload("FILE.ZIP")};
    applyGeneralFilters(table);
    // Double blanks and a line with only a bar could yield empty words, which would match an empty
    // list entry.
    applyDescriptionTcan(table[0], {"FILE.ZIP  1  01-01-95  two  blanks\n", "  |  \n"});
    EXPECT_EQ(table[0].result, 0);
    EXPECT_EQ(table[0].entryFlags, 0u);
    EXPECT_EQ(table[0].marks, 0);
    EXPECT_FALSE(isSpecialFile("README.TXT"));
    test::writeFile(dir / "FILE.TXT", "x");
    // The current directory also holds the list file itself, so 0 means that neither it nor
    // FILE.TXT was taken.
    EXPECT_EQ(removeExcludedFiles(table[0]), 0);
    EXPECT_TRUE(fs::exists(dir / "FILE.TXT"));
}

TEST_F(Filters, AListThatCannotBeOpenedIsReportedAndChangesNothing) {
    ConfigRecord& cfg = config();
    // The directory NO is not created, so each of these lists fails to open.
    cfg.privUserList = dir / "NO/PRIVUSER.LST";
    cfg.privFileList = dir / "NO/PRIVFILE.LST";
    cfg.noProcessList = dir / "NO/NOPROC.LST";
    cfg.filenameTcanFile = dir / "NO/FILENAME.TCN";
    cfg.descTcanFile = dir / "NO/DESCRIP.TCN";
    cfg.processList = dir / "NO/PROC.LST";
    cfg.exclusionList = dir / "NO/EXCLUDE.LST";
    onlineUser().userName = "JOHN DOE";
    // Upload mode, because the user list is consulted only with a caller on line and the name
    // check applies here too.
    runState().runMode = kModeUpload;
    std::vector<FileEntry> table = {upload("FILE.ZIP")};
    applyGeneralFilters(table);
    FileEntry& e = table[0];
    // A missing list neither fails nor favours the upload: no result, no privilege flag, and a
    // file count of 0 since it was not passed as a single file.
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.entryFlags, 0u);
    EXPECT_EQ(e.fileCount, 0);
    // The answer has three values: -1 says the list could not be read. A plain truth test would
    // take that for a yes, so callers have to compare.
    EXPECT_EQ(isSpecialProcessFile("README.TXT"), -1);
    EXPECT_EQ(tcanDescription({"FILE.ZIP 1 01-01-95 text\n"}, e), -1);
    test::writeFile(dir / "LEFT.TXT", "x");
    EXPECT_EQ(removeExcludedFiles(e), -1);
    EXPECT_TRUE(fs::exists(dir / "LEFT.TXT"));
    EXPECT_EQ(e.marks, 0);
    // Every list must be reported by its full path, and the two loops differ because the message
    // says "filter list" for these and "TCAN list" for the others.
    for (const char* name :
         {"PRIVUSER.LST", "PRIVFILE.LST", "NOPROC.LST", "PROC.LST", "EXCLUDE.LST"})
        EXPECT_TRUE(logged("Can't open the filter list '" + dir.path() + "NO/" + name + "'"))
            << name << logText();
    for (const char* name : {"FILENAME.TCN", "DESCRIP.TCN"})
        EXPECT_TRUE(logged("Can't open the TCAN list '" + dir.path() + "NO/" + name + "'"))
            << name << logText();
}

}  // namespace
}  // namespace krv
