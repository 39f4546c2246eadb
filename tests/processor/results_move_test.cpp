// Dispositions and moves on real files: nothing is replaced, nothing is lost.
#include "processor/results_move.h"

#include <gtest/gtest.h>

#include "platform/fileops.h"
#include "processor/results_fixture.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Uses real files in a temporary directory, so every test can check both the entry's fields and
// what is left on the disk.
class Moves : public test::ResultsFixture {
  protected:
    // The upload is FOO.ARJ and has failed as a duplicate. The disposition is a flag in
    // entryFlags, and newExt matters for a rename, where it is the extension wanted. Otherwise
    // tests pass the old one.
    FileEntry failed(std::uint32_t disposition, const std::string& newExt) {
        FileEntry e;
        e.name = "FOO";
        e.oldExt = "ARJ";
        e.newExt = newExt;
        e.result = kFailDuplicate;
        e.entryFlags = disposition;
        return e;
    }
    TempDir dir;
};

TEST_F(Moves, DispositionsOnTheUpload) {
    const struct {
        std::uint32_t flag;
        const char* newExt;
        bool oldThere, newThere;
    } cases[] = {
        {kEntryRename, "DUP", false, true},
        {kEntryDelete, "ARJ", false, false},
        {kEntryKeep, "ARJ", true, false},
    };
    for (const auto& c : cases) {
        writeFile(dir / "FOO.ARJ", "upload");
        FileEntry e = failed(c.flag, c.newExt);
        EXPECT_EQ(carryOutDisposition(dir.path(), e, "ARJ"), kMoveDone);
        EXPECT_EQ(platform::fileExists(dir / "FOO.ARJ"), c.oldThere) << c.flag;
        EXPECT_EQ(platform::fileExists(dir / "FOO.DUP"), c.newThere) << c.flag;
        // An unchanged flag means the disposition was carried out as asked. Where that isn't
        // possible it is turned into kEntryKeep, as later tests show.
        EXPECT_EQ(e.entryFlags, c.flag);
        // Both names are removed, whichever is left, so the next case starts without either.
        platform::removeFile(dir / "FOO.ARJ");
        platform::removeFile(dir / "FOO.DUP");
    }
}

TEST_F(Moves, ATakenFailureNameGetsAFreeVariantAndNothingIsReplaced) {
    platform::makeDirectory(dir / "fail");
    // A variant replaces the last character of the extension with a digit and counts up until the
    // name is free: DUP, DU1, DU2, DU3. The name must also be free in the directory the upload
    // goes to next. In the last case FOO.DUP is free here but taken in fail/, so FOO.DU1 is chosen
    // and the later move won't collide.
    const struct {
        std::vector<std::string> taken;  // files there before, each holding its own name
        const char* moveDir;             // where the upload goes next, "" none
        const char* renamedTo;
    } cases[] = {
        {{}, "", "FOO.DUP"},
        {{"foo.dup"}, "", "FOO.DU1"},  // another case: still the same name to the BBS
        {{"FOO.DUP", "FOO.DU1", "FOO.DU2"}, "", "FOO.DU3"},
        {{"fail/FOO.DUP"}, "fail/", "FOO.DU1"},
    };
    for (const auto& c : cases) {
        writeFile(dir / "FOO.ARJ", "upload");
        // Each file holds its own name, so the check after the rename would notice one that was
        // overwritten.
        for (const std::string& name : c.taken) writeFile(dir / name, name);
        // Emptied for every case, so that a "renamed to" line from an earlier one can't satisfy
        // the check.
        clearLog();
        FileEntry e = failed(kEntryRename, "DUP");
        const std::string moveDir = *c.moveDir ? dir / c.moveDir : "";
        EXPECT_EQ(carryOutDisposition(dir.path(), e, "ARJ", moveDir), kMoveDone);
        EXPECT_EQ(readFile(dir / c.renamedTo), "upload") << c.renamedTo;
        EXPECT_FALSE(platform::fileExists(dir / "FOO.ARJ"));
        for (const std::string& name : c.taken) EXPECT_EQ(readFile(dir / name), name);
        EXPECT_EQ(e.entryFlags, kEntryRename);
        // The entry has to follow the variant, since newExt is what later steps use to find the
        // file.
        EXPECT_EQ("FOO." + e.newExt, c.renamedTo);
        // The log names the variant the upload got.
        if (!c.taken.empty()) {
            EXPECT_NE(logText().find(std::string("renamed to ") + c.renamedTo), std::string::npos)
                << logText();
        }
        platform::removeFile(dir / c.renamedTo);
        for (const std::string& name : c.taken) platform::removeFile(dir / name);
    }
}

TEST_F(Moves, ADeferredUploadIsNeverRenamedOrDeleted) {
    for (std::uint32_t flag : {kEntryRename, kEntryDelete, kEntryKeep}) {
        writeFile(dir / "FOO.ARJ", "upload");
        FileEntry e = failed(flag, flag == kEntryRename ? "DUP" : "ARJ");
        // Any text here marks the upload as deferred. It then stays under its old name for all
        // three dispositions, the flag becomes kEntryKeep and newExt goes back from DUP to ARJ.
        e.deferred = "the database lock timed out";
        EXPECT_EQ(carryOutDisposition(dir.path(), e, "ARJ"), kMoveDone);
        EXPECT_EQ(readFile(dir / "FOO.ARJ"), "upload") << flag;
        EXPECT_FALSE(platform::fileExists(dir / "FOO.DUP"));
        EXPECT_EQ(e.entryFlags, kEntryKeep);
        EXPECT_EQ(e.newExt, "ARJ");
    }
}

TEST_F(Moves, AnUploadRepackedBeforeItFailedIsTakenUnderItsNewName) {
    // The file on disk is FOO.ZIP although the entry's old extension is ARJ, so the extension
    // passed to the call decides which file is taken. With keep, newExt is corrected from ARJ to
    // ZIP to match the file. With delete no file is left and newExt stays as it was.
    const struct {
        std::uint32_t flag;
        const char* newExt;
        const char* left;  // the file in the directory afterwards, "" none
        const char* finalExt;
    } cases[] = {
        {kEntryRename, "TCN", "FOO.TCN", "TCN"},
        {kEntryKeep, "ARJ", "FOO.ZIP", "ZIP"},
        {kEntryDelete, "ARJ", "", "ARJ"},
    };
    for (const auto& c : cases) {
        writeFile(dir / "FOO.ZIP", "repacked");
        FileEntry e = failed(c.flag, c.newExt);
        e.result = kFailTcan;
        EXPECT_EQ(carryOutDisposition(dir.path(), e, "ZIP"), kMoveDone);
        // All three names are checked, so a file left under a second name would show. An empty
        // "left" equals none of them, which means that every name must be gone.
        for (const char* name : {"FOO.ZIP", "FOO.TCN", "FOO.ARJ"}) {
            EXPECT_EQ(platform::fileExists(dir / name), std::string(name) == c.left) << name;
            platform::removeFile(dir / name);
        }
        EXPECT_EQ(e.newExt, c.finalExt);
    }
}

TEST_F(Moves, DeleteOfAMissingUploadBecomesKeep) {
    // No file is written first, so the deletion fails. The entry then says keep, so that it
    // doesn't claim a deletion that never took place.
    FileEntry e = failed(kEntryDelete, "ARJ");
    EXPECT_EQ(carryOutDisposition(dir.path(), e, "ARJ"), kMoveFailed);
    EXPECT_EQ(e.entryFlags, kEntryKeep);
}

TEST_F(Moves, MoveToTheDestination) {
    platform::makeDirectory(dir / "dest");
    writeFile(dir / "FOO.ZIP", "repacked");
    FileEntry e;
    e.name = "FOO";
    e.oldExt = "ARJ";
    e.newExt = "ZIP";
    // The file is looked up as name plus newExt, here FOO.ZIP, and not under the extension it was
    // uploaded with.
    EXPECT_EQ(moveUpload(dir.path(), dir / "dest/", e), kMoveDone);
    EXPECT_EQ(readFile(dir / "dest/FOO.ZIP"), "repacked");
    EXPECT_FALSE(platform::fileExists(dir / "FOO.ZIP"));
    EXPECT_TRUE(e.entryFlags & kEntryMoved);
}

TEST_F(Moves, AMoveThatFailsLeavesTheUploadWhereItWas) {
    platform::makeDirectory(dir / "dest");
    writeFile(dir / "dest/Foo.Zip", "already there");
    writeFile(dir / "FOO.ZIP", "upload");
    // Covers a taken name that differs only in case, a target directory that doesn't exist, and
    // the upload's own directory, where the upload itself is the file already there.
    const struct {
        std::string target;
        const char* why;
    } cases[] = {
        {dir / "dest/", "a file of that name is already in "},
        {dir / "missing/", "there is no directory "},
        {dir.path(), "a file of that name is already in "},
    };
    for (const auto& c : cases) {
        // A new entry for each case, because the move writes its outcome into entryFlags and
        // notMoved.
        FileEntry e;
        e.name = "FOO";
        e.oldExt = e.newExt = "ZIP";
        EXPECT_EQ(moveUpload(dir.path(), c.target, e), kMoveFailed) << c.target;
        EXPECT_FALSE(e.entryFlags & kEntryMoved) << c.target;
        EXPECT_EQ(readFile(dir / "FOO.ZIP"), "upload") << c.target;
        // Why it stayed, for its result line.
        EXPECT_EQ(e.notMoved, c.why + c.target);
    }
    EXPECT_EQ(readFile(dir / "dest/Foo.Zip"), "already there");
}

}  // namespace
}  // namespace krv
