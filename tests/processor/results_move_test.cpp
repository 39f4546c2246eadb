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

class Moves : public test::ResultsFixture {
  protected:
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
        EXPECT_EQ(e.entryFlags, c.flag);
        platform::removeFile(dir / "FOO.ARJ");
        platform::removeFile(dir / "FOO.DUP");
    }
}

TEST_F(Moves, RenameOntoAFileThatIsThereKeepsBoth) {
    writeFile(dir / "FOO.ARJ", "upload");
    writeFile(dir / "foo.dup", "earlier");  // another case: still the same name to the BBS
    FileEntry e = failed(kEntryRename, "DUP");
    EXPECT_EQ(carryOutDisposition(dir.path(), e, "ARJ"), kMoveFailed);
    EXPECT_EQ(readFile(dir / "FOO.ARJ"), "upload");
    EXPECT_EQ(readFile(dir / "foo.dup"), "earlier");
    // The entry now tells what is on disk: kept under its own name.
    EXPECT_EQ(e.entryFlags, kEntryKeep);
    EXPECT_EQ(e.newExt, "ARJ");
}

TEST_F(Moves, AnUploadRepackedBeforeItFailedIsTakenUnderItsNewName) {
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
        for (const char* name : {"FOO.ZIP", "FOO.TCN", "FOO.ARJ"}) {
            EXPECT_EQ(platform::fileExists(dir / name), std::string(name) == c.left) << name;
            platform::removeFile(dir / name);
        }
        EXPECT_EQ(e.newExt, c.finalExt);
    }
}

TEST_F(Moves, DeleteOfAMissingUploadBecomesKeep) {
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
    EXPECT_EQ(moveUpload(dir.path(), dir / "dest/", e), kMoveDone);
    EXPECT_EQ(readFile(dir / "dest/FOO.ZIP"), "repacked");
    EXPECT_FALSE(platform::fileExists(dir / "FOO.ZIP"));
    EXPECT_TRUE(e.entryFlags & kEntryMoved);
}

TEST_F(Moves, AMoveThatFailsLeavesTheUploadWhereItWas) {
    platform::makeDirectory(dir / "dest");
    writeFile(dir / "dest/Foo.Zip", "already there");
    writeFile(dir / "FOO.ZIP", "upload");
    const std::string targets[] = {dir / "dest/", dir / "missing/", dir.path()};
    for (const std::string& target : targets) {
        FileEntry e;
        e.name = "FOO";
        e.oldExt = e.newExt = "ZIP";
        EXPECT_EQ(moveUpload(dir.path(), target, e), kMoveFailed) << target;
        EXPECT_FALSE(e.entryFlags & kEntryMoved) << target;
        EXPECT_EQ(readFile(dir / "FOO.ZIP"), "upload") << target;
    }
    EXPECT_EQ(readFile(dir / "dest/Foo.Zip"), "already there");
}

}  // namespace
}  // namespace krv
