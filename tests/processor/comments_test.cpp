// Archive comments with the real ZIP archiver and with recording commands.
#include "processor/comments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/templates.h"
#include "processor/descriptions.h"
#include "processor/runstate.h"
#include "results_fixture.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

// Runs commentArchive on an upload directory, a template and archiver commands that SetUp makes
// afresh for each test, then judges it by its return value, the marks on the entry and what lies
// on disk afterwards. The archive is a real one made with zip and its comment is read back with
// unzip, so the tests need those programs, and arj for one of them. The entry's result and format
// fields pick the archiver slot whose command runs, and the tests vary these, the configured paths
// and the command. Configuration and run state are shared, so a test changes them in place before
// its call.
class CommentsTest : public test::ResultsFixture {
  protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        ui::Kit::instance().start(ui::BackendKind::Headless);
        // A directory name a shell line would misread unless every path is quoted.
        up = tmp / "up it's $(here)/";
        // The closing slash belongs to these values, because file names are appended to them
        // directly, as in up + "a.txt".
        for (const std::string& dir : {up, tmp / "data/", tmp / "work/", tmp / "bin/"})
            std::filesystem::create_directories(dir);
        ConfigRecord& cfg = config();
        cfg.dataWorkDir = tmp / "data/";
        cfg.archiveWorkDir = tmp / "work/";
        cfg.commentTemplate = tmp / "COMMENT.TPL";
        cfg.archiverExt[1] = "ZIP";
        // The '<' makes this a shell line, which puts the quoting of both paths to the test; a
        // command without it is started directly.
        cfg.archiverComment[1] = "zip -q -z @ARC@ < @COMMENT@";
        runState().workNode = 1;
        runState().runMode = kModeBatch;
        runState().programDir = tmp / "bin/";
        writeFile(tmp / "bin/KRV.ID", "Night Owl BBS\r\nJoe\r\n");
        writeFile(tmp / "COMMENT.TPL",
                  "Tested on @BOARDNAME@\r\n@DESC@\r\nFile @FILENAME@.@NFEXT@\r\n");
        writeFile(up + "a.txt", "some text\n");
        EXPECT_TRUE(test::runProgram({"zip", "-q", "GAME.ZIP", "a.txt"}, up).exitCode == 0);
        // With the source file gone GAME.ZIP stands alone here, so a test can find leftovers by
        // comparing the directory with that one name.
        std::filesystem::remove(up + "a.txt");
        entry.name = "GAME";
        entry.oldExt = "ZIP";
        entry.newExt = "ZIP";
        entry.format = 1;
        // Packed by slot 1, the slot given a comment command above; with kResultKept the format
        // would decide instead.
        entry.result = 1;
    }
    void TearDown() override {
        ui::Kit::instance().stop();
        ResultsFixture::TearDown();
    }
    std::string zipComment() { return test::runProgram({"unzip", "-z", up + "GAME.ZIP"}).out; }
    // The order of a directory listing is unspecified, so comparing whole lists works for one
    // expected name at most; with more names, compare the size.
    std::vector<std::string> names(const std::string& dir) {
        std::vector<std::string> found;
        for (const auto& item : std::filesystem::directory_iterator(dir))
            found.push_back(item.path().filename().string());
        return found;
    }

    test::TempDir tmp;
    std::string up;
    FileEntry entry;
    std::vector<std::string> desc = {"GAME.ZIP  123  03-15-24  A game\n",
                                     "                               | of skill\n"};
};

TEST_F(CommentsTest, APassedZipCarriesTheCommentFromTheTemplate) {
    setRunDate(2024, 3, 15, 10, 0, 0);
    entry.newSize = static_cast<std::int64_t>(std::filesystem::file_size(up + "GAME.ZIP"));
    // The main line has to begin with exactly the prefix for the size before commenting, so
    // newSize is filled in first.
    desc[0] = mainPrefix(entry) + "A game\n";
    EXPECT_EQ(commentArchive(entry, up, desc), 0);
    // The list names the size the comment gave it.
    const auto commented = static_cast<std::int64_t>(std::filesystem::file_size(up + "GAME.ZIP"));
    EXPECT_EQ(entry.newSize, commented);
    // mainPrefix now works from the new size, so equality shows that the prefix was rebuilt while
    // the text behind it stayed.
    EXPECT_EQ(desc[0], mainPrefix(entry) + "A game\n");
    const std::string comment = zipComment();
    EXPECT_NE(comment.find("Tested on Night Owl BBS"), std::string::npos) << comment;
    EXPECT_NE(comment.find("A game"), std::string::npos);
    EXPECT_NE(comment.find("| of skill"), std::string::npos);
    EXPECT_NE(comment.find("File GAME.ZIP"), std::string::npos);
    EXPECT_EQ(comment.find("@DESC@"), std::string::npos);
    EXPECT_FALSE(entry.marks & kMarkCommentFailed);
    // Nothing of the commenting is left anywhere.
    EXPECT_EQ(names(up), std::vector<std::string>{"GAME.ZIP"});
    EXPECT_TRUE(names(tmp / "work/").empty());
    EXPECT_TRUE(names(tmp / "data/").empty());
    EXPECT_TRUE(std::filesystem::exists(tmp / "COMMENT.TPL"));
}

TEST_F(CommentsTest, ACommentedUploadKeepsItsDateWhenAskedTo) {
    // Four hundred days back is far outside the margin allowed below, so a date merely refreshed
    // by the rewrite cannot pass.
    std::filesystem::last_write_time(
        up + "GAME.ZIP",
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    const auto before = std::filesystem::last_write_time(up + "GAME.ZIP");
    runState().retainDate = true;
    EXPECT_EQ(commentArchive(entry, up, desc), 0);
    const auto after = std::filesystem::last_write_time(up + "GAME.ZIP");
    // The margin of three seconds leaves room for a date kept in coarser steps than the file
    // clock.
    EXPECT_LT(std::chrono::abs(after - before), std::chrono::seconds(3));
    // An archive left untouched would keep its date too, so the comment itself must be checked as
    // well.
    EXPECT_NE(zipComment().find("Night Owl BBS"), std::string::npos);
}

TEST_F(CommentsTest, TheCommandRunsOnACopyInTheNodesOwnDirectory) {
    // Started directly (no '<'): it sees its arguments and where it runs.
    const std::string script = tmp / "bin/record.sh";
    // The script records its directory, its first argument and the text of its second under full
    // paths, so the records land in tmp wherever it runs. The line it appends to the archive shows
    // later whether the changed copy came back.
    writeFile(script, "#!/bin/sh\npwd > \"" + tmp.path() + "where\"\necho \"$1\" > \"" +
                          tmp.path() + "args\"\ncat \"$2\" > \"" + tmp.path() +
                          "comment\"\necho stamped >> \"$1\"\n");
    config().archiverComment[1] = "sh " + script + " @ARC@ @COMMENT@";
    const std::string before = readFile(up + "GAME.ZIP");
    EXPECT_EQ(commentArchive(entry, up, desc), 0);
    const std::string where = readFile(tmp / "where");
    // pwd prints no closing slash, so the one on up is cut off first; with it, a run in the upload
    // directory would go unnoticed.
    EXPECT_EQ(where.find(up.substr(0, up.size() - 1)), std::string::npos) << where;
    EXPECT_NE(where.find(tmp.path() + "work/$CMT0001"), std::string::npos) << where;
    EXPECT_NE(readFile(tmp / "args").find("work/$CMT0001/GAME.ZIP"), std::string::npos);
    EXPECT_NE(readFile(tmp / "comment").find("Tested on Night Owl BBS"), std::string::npos);
    // The copy it changed took the upload's place.
    EXPECT_EQ(readFile(up + "GAME.ZIP"), before + "stamped\n");
}

TEST_F(CommentsTest, AnArjPassedInItsOwnFormatIsCommentedByItsOwnSlot) {
    config().archiverExt[0] = "ARJ";
    config().archiverComment[0] = "arj c @ARC@ -y -z@COMMENT@";  // started directly
    writeFile(up + "b.txt", "bee\n");
    // Every later check needs TOOL.ARJ, so the test stops here if it could not be made.
    ASSERT_EQ(test::runProgram({"arj", "a", "-y", "TOOL.ARJ", "b.txt"}, up).exitCode, 0);
    std::filesystem::remove(up + "b.txt");
    FileEntry arj = entry;
    arj.name = "TOOL";
    arj.oldExt = arj.newExt = "ARJ";
    // With kResultKept below, format picks slot 0 and its arj command; slot 1 would run zip on an
    // ARJ file.
    arj.format = 0;
    arj.result = kResultKept;
    EXPECT_EQ(commentArchive(arj, up, desc), 0);
    const std::string listing = test::runProgram({"arj", "l", up + "TOOL.ARJ"}).out;
    EXPECT_NE(listing.find("Tested on Night Owl BBS"), std::string::npos) << listing;
    EXPECT_EQ(names(up).size(), 2u);  // GAME.ZIP and TOOL.ARJ, nothing of the archiver's
    EXPECT_TRUE(names(tmp / "work/").empty());
}

TEST_F(CommentsTest, AFailingCommandLeavesTheUploadAsItWas) {
    writeFile(tmp / "fail.sh", "exit 3\n");
    config().archiverComment[1] = "sh " + tmp.path() + "fail.sh @ARC@";
    const std::string before = readFile(up + "GAME.ZIP");
    // The exit code of the command, 3, comes back as the result.
    EXPECT_EQ(commentArchive(entry, up, desc), 3);
    EXPECT_TRUE(entry.marks & kMarkCommentFailed);
    EXPECT_EQ(readFile(up + "GAME.ZIP"), before);
    EXPECT_EQ(names(up), std::vector<std::string>{"GAME.ZIP"});
    EXPECT_TRUE(names(tmp / "work/").empty());
}

// A work directory setting that is not a full path would name one below wherever the
// run is, the upload's own directory among them: nothing is made there, and the upload is
// left uncommented.
TEST_F(CommentsTest, NoWorkFileBesideTheUploadForARelativeWorkDirectory) {
    // A null setting stands for the full path under tmp, so each case makes just one of the two
    // directories relative, and the expected result tells which one was refused.
    struct Case {
        const char* what;
        const char* dataWorkDir;
        const char* archiveWorkDir;
        int result;
    } cases[] = {{"archive work directory", nullptr, "WORK/", kCommentNotInPlace},
                 {"data work directory", "DATA/", nullptr, kCommentNoWorkFile}};
    const std::string before = readFile(up + "GAME.ZIP");
    const std::string start = std::filesystem::current_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigRecord& cfg = config();
        cfg.dataWorkDir = c.dataWorkDir ? c.dataWorkDir : tmp / "data/";
        cfg.archiveWorkDir = c.archiveWorkDir ? c.archiveWorkDir : tmp / "work/";
        // The relative names must lead to real directories, or finding them empty would prove
        // little. On the second pass they exist already, which create_directory accepts.
        for (const char* sub : {"WORK", "DATA"}) std::filesystem::create_directory(up + sub);
        // From here "WORK/" means the directory beside the upload. The current directory belongs
        // to the whole process, so it is set back right after the call, before anything else
        // relies on it.
        std::filesystem::current_path(up);
        // A fresh copy for each case, so a mark left by the first cannot satisfy the check of the
        // second.
        FileEntry tried = entry;
        EXPECT_EQ(commentArchive(tried, up, desc), c.result);
        std::filesystem::current_path(start);
        EXPECT_TRUE(tried.marks & kMarkCommentFailed);
        EXPECT_EQ(readFile(up + "GAME.ZIP"), before);
        EXPECT_TRUE(names(up + "WORK").empty());
        EXPECT_TRUE(names(up + "DATA").empty());
        EXPECT_TRUE(names(tmp / "work/").empty());
        EXPECT_TRUE(names(tmp / "data/").empty());
    }
}

// The upload aside of a comment cut short is never taken for the leftovers of the work
// directory: it stays, and no comment is made until the sysop has seen to it.
TEST_F(CommentsTest, AnUploadLeftAsideByAnInterruptedCommentIsKept) {
    std::filesystem::create_directories(tmp / "work/$CMT0001");
    // A comment on node 1 works in this very directory, so clearing it out before a run would
    // destroy the file.
    writeFile(tmp / "work/$CMT0001/$0001.kro", "the upload itself");
    const std::string before = readFile(up + "GAME.ZIP");
    EXPECT_NE(commentArchive(entry, up, desc), 0);
    EXPECT_TRUE(entry.marks & kMarkCommentFailed);
    EXPECT_EQ(readFile(tmp / "work/$CMT0001/$0001.kro"), "the upload itself");
    EXPECT_EQ(readFile(up + "GAME.ZIP"), before);
    EXPECT_NE(logText().find("holds an upload kept from an interrupted comment"), std::string::npos)
        << logText();
}

TEST_F(CommentsTest, NothingIsDoneWhereNoCommentApplies) {
    // With the template file gone, kCommentNotDone instead of kCommentNoTemplate shows that the
    // slot is judged before the template is looked for.
    std::filesystem::remove(tmp / "COMMENT.TPL");
    FileEntry picture = entry;
    picture.format = 99;
    picture.result = kResultKept;
    EXPECT_EQ(commentArchive(picture, up, desc), kCommentNotDone);
    FileEntry otherSlot = entry;
    otherSlot.result = 0;  // repacked by slot 0, which has no comment command
    EXPECT_EQ(commentArchive(otherSlot, up, desc), kCommentNotDone);
    // Slot 1 does have a command, so here it is the empty setting alone that turns commenting off,
    // and it does so without a failure mark.
    config().commentTemplate.clear();
    EXPECT_EQ(commentArchive(entry, up, desc), kCommentNotDone);
    EXPECT_FALSE(entry.marks & kMarkCommentFailed);
    EXPECT_TRUE(names(tmp / "data/").empty());
}

// A slot number in result outranks format: format 0 has no command, yet result 1 gets the comment
// made. With kResultKept the same format 0 leaves nothing to run, even though the file is a ZIP.
TEST_F(CommentsTest, AConvertedUploadUsesTheSlotItWasPackedWith) {
    FileEntry kept = entry;
    kept.format = 0;  // arrived as ARJ
    kept.result = 1;  // converted to ZIP
    EXPECT_EQ(commentArchive(kept, up, desc), 0);
    EXPECT_NE(zipComment().find("Night Owl BBS"), std::string::npos);
    FileEntry own = entry;
    own.result = kResultKept;  // passed in its own format: its own slot
    own.format = 0;
    EXPECT_EQ(commentArchive(own, up, desc), kCommentNotDone);
}

// A template that is set but absent is a failure with a mark and a log line, unlike a cleared
// setting, which means there is nothing to do.
TEST_F(CommentsTest, AMissingTemplateIsReported) {
    std::filesystem::remove(tmp / "COMMENT.TPL");
    EXPECT_EQ(commentArchive(entry, up, desc), kCommentNoTemplate);
    EXPECT_TRUE(entry.marks & kMarkCommentFailed);
    EXPECT_NE(logText().find("COMMENT.TPL"), std::string::npos);
}

}  // namespace
}  // namespace krv
