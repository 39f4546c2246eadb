// The work trees of the pipeline: every level unpacks into a fresh, empty directory of
// the node's own; what an unpacker leaves that is not a file or a directory is removed
// before anything looks at it; a tree that cannot be removed is never used again; the
// repack's temporary archive and the aside copy never take an upload's name; and the
// testers, the scan and the packer run only in the upload's own unpack directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "pipeline_fixture.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/pipeline.h"
#include "processor/pipeline_internal.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;
using namespace pipeline;

using Files = std::vector<std::pair<std::string, std::string>>;

const Files kThreeFiles = {{"A.TXT", "first file\n"},
                           {"B.EXE", "not really a program\n"},
                           {"C.TXT", std::string(300, 'c')}};

// chattr +i, where the file system and the user allow it.
bool makeImmutable(const std::string& path, bool on) {
    const std::string line =
        std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
    return std::system(line.c_str()) == 0;
}

class WorkTree : public PipelineRun {
  protected:
    void SetUp() override {
        PipelineRun::SetUp();
        log_ = std::tmpfile();
        reportState().logStream = log_;
    }
    void TearDown() override {
        reportState().logStream = nullptr;
        if (log_ != nullptr) std::fclose(log_);
        PipelineRun::TearDown();
    }
    int run(const std::string& name, int format, FileEntry& entry) {
        entry = entryFor(name);
        return processArchive(name, format, entry, 1);
    }
    std::string logText() {
        std::fflush(log_);
        std::rewind(log_);
        std::string text;
        for (int c; (c = std::fgetc(log_)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    FILE* log_ = nullptr;
};

// A leftover of an interrupted run, with what a failed unpack leaves: a dangling link
// (an unpacker would write through it, out of the BBS), a FIFO, a closed directory.
TEST_F(WorkTree, LeftoverWorkDirectoryIsRemovedWholeBeforeItsNameIsUsedAgain) {
    const std::string outside = tmp / "outside/";
    fs::create_directories(outside);
    fs::create_directories(work + "$0001/$0001/OLD");
    writeFile(work + "$0001/$0001/OLD/STALE.TXT", "from an earlier run");
    writeFile(work + "$0001/STALE.TXT", "from an earlier run");
    chmod((work + "$0001/STALE.TXT").c_str(), 0444);
    fs::create_symlink(outside + "A.TXT", work + "$0001/A.TXT");
    fs::create_symlink(outside + "A.TXT", work + "$0001/$0001/A.TXT");
    ASSERT_EQ(mkfifo((work + "$0001/$0001/OLD/PIPE").c_str(), 0600), 0);
    chmod((work + "$0001/$0001/OLD").c_str(), 0);
    makeUpload("GOOD.ZIP", kThreeFiles, "zip -q -r ../GOOD.ZIP .");
    FileEntry entry;
    EXPECT_EQ(run("GOOD.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.fileCount, 3);
    EXPECT_EQ(listing("unzip -l GOOD.ZIP").find("STALE"), std::string::npos);
    EXPECT_EQ(treeOf(outside), std::vector<std::string>{});
    expectNoWorkLeft();
}

// A dangling link restored by an unpacker that then failed, and an upload of the same
// name after it: nothing is written outside, and the second upload holds only its own.
TEST_F(WorkTree, LinkLeftByAFailedUnpackNeverReachesTheNextUpload) {
    const std::string outside = tmp / "outside/";
    fs::create_directories(outside);
    makeUpload("LINK.ZIP", {{"A.DAT", std::string(2000, 'x')}},
               "ln -s " + outside + "EVIL.TXT EVIL.TXT && zip -q -y -0 ../LINK.ZIP EVIL.TXT A.DAT");
    std::string bytes = readFile(src + "LINK.ZIP");
    const std::size_t data = bytes.find("A.DAT") + 5 + 100;
    bytes[data] = static_cast<char>(bytes[data] ^ 0x55);
    writeFile(src + "LINK.ZIP", bytes);
    FileEntry entry;
    EXPECT_EQ(run("LINK.ZIP", 1, entry), kFailUnpack);
    expectNoWorkLeft();

    makeUpload("NEXT.ZIP", {{"EVIL.TXT", "written through the link\n"}},
               "zip -q ../NEXT.ZIP EVIL.TXT");
    EXPECT_EQ(run("NEXT.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.fileCount, 1);
    EXPECT_EQ(treeOf(outside), std::vector<std::string>{});
    expectNoWorkLeft();
}

// What cannot be removed is never used again: the node takes the next name, and the
// upload is packed without anything of the leftover.
TEST_F(WorkTree, LeftoverThatCannotBeRemovedIsNeverUsedAgain) {
    fs::create_directories(work + "$0001/$0001");
    writeFile(work + "$0001/$0001/STUCK.TXT", "cannot be removed");
    if (!makeImmutable(work + "$0001/$0001/STUCK.TXT", true)) GTEST_SKIP() << "no immutable files";
    makeUpload("GOOD.ZIP", kThreeFiles, "zip -q -r ../GOOD.ZIP .");
    FileEntry entry;
    EXPECT_EQ(run("GOOD.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.fileCount, 3);
    EXPECT_EQ(listing("unzip -l GOOD.ZIP").find("STUCK"), std::string::npos);
    EXPECT_NE(logText().find("   Work directory " + work +
                             "$0001 could not be removed; it is not "
                             "used again\n"),
              std::string::npos)
        << logText();
    // Once given up, the name is not tried again in this run.
    EXPECT_EQ(run("GOOD.ZIP", 1, entry), 1);
    EXPECT_EQ(logText().find("could not be removed"), logText().rfind("could not be removed"));
    EXPECT_EQ(treeOf(work),
              (std::vector<std::string>{"$0001/", "$0001/$0001/", "$0001/$0001/STUCK.TXT"}));
    makeImmutable(work + "$0001/$0001/STUCK.TXT", false);
}

// A file where the node's directory belongs is not the node's to delete; nor is a
// leftover that holds an upload's aside copy from an interrupted repack. With every
// name taken, the upload is kept for a later run, unjudged.
TEST_F(WorkTree, NamesTakenByOthersAreLeftAloneAndTheUploadWaitsWhenNoneIsFree) {
    writeFile(work + "$0001", "a file where the unpack directory belongs");
    fs::create_directories(work + "$0001.1");
    writeFile(work + "$0001.1/$0001.kro", "an upload from an interrupted repack");
    makeUpload("GOOD.ZIP", kThreeFiles, "zip -q -r ../GOOD.ZIP .");
    FileEntry entry;
    EXPECT_EQ(run("GOOD.ZIP", 1, entry), 1);
    EXPECT_EQ(readFile(work + "$0001"), "a file where the unpack directory belongs");
    EXPECT_EQ(readFile(work + "$0001.1/$0001.kro"), "an upload from an interrupted repack");
    EXPECT_NE(logText().find("Work directory " + work +
                             "$0001.1 holds an upload kept from an "
                             "interrupted repack"),
              std::string::npos)
        << logText();
    EXPECT_EQ(treeOf(work), (std::vector<std::string>{"$0001", "$0001.1/", "$0001.1/$0001.kro"}));

    for (int i = 2; i < 100; ++i) writeFile(work + "$0001." + std::to_string(i), "taken");
    const std::string original = readFile(src + "GOOD.ZIP");
    EXPECT_EQ(run("GOOD.ZIP", 1, entry), kFailWorkSpace);
    EXPECT_EQ(entry.deferred, "no usable work directory in " + work);
    EXPECT_EQ(readFile(src + "GOOD.ZIP"), original);
    EXPECT_EQ(platform::currentDirectory(), src);
}

// A member path of 4093 characters: the unpacker makes it from the unpack directory, but
// from the work directory it is longer than any path may be. The tree still goes whole.
TEST_F(WorkTree, OverLongMemberPathIsRemovedWithItsTree) {
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += std::string(190, 'd') + "/";
    deep += std::string(250, 'e') + "/";
    const std::string member = deep + std::string(22, 'X');
    ASSERT_EQ(member.size(), 4093u);
    ASSERT_TRUE(shell(src, "mkdir -p stage && cd stage && mkdir -p " + deep + " && echo x > " +
                               member +
                               " && echo a > A.TXT && zip -q -r ../LONG.ZIP . && "
                               "cd .. && rm -rf stage"));
    FileEntry entry;
    run("LONG.ZIP", 1, entry);
    EXPECT_EQ(treeOf(work), std::vector<std::string>{});
    EXPECT_EQ(platform::currentDirectory(), src);

    makeUpload("NEXT.ZIP", {{"N.TXT", "n\n"}}, "zip -q ../NEXT.ZIP N.TXT");
    EXPECT_EQ(run("NEXT.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.fileCount, 1);
    EXPECT_TRUE(listing("unzip -Z1 NEXT.ZIP") == "N.TXT\n") << "NEXT.ZIP holds more than N.TXT";
    expectNoWorkLeft();
}

// A hidden file restored read-only is packed again with the rest: it is counted and
// recorded like every other file.
TEST_F(WorkTree, HiddenReadOnlyFilesAreCounted) {
    makeUpload("HID.ZIP", {{"A.TXT", "a\n"}, {".HIDDEN", "hidden\n"}, {"SUB/.DEEP", "deep\n"}},
               "chmod 444 .HIDDEN SUB/.DEEP && zip -q -r ../HID.ZIP .");
    FileEntry entry;
    EXPECT_EQ(run("HID.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.fileCount, 3);
    EXPECT_EQ(entry.totalBytes, 2 + 7 + 5);
    const std::string listed = listing("unzip -l HID.ZIP");
    EXPECT_NE(listed.find(".HIDDEN"), std::string::npos) << listed;
    expectNoWorkLeft();
}

// The repack's own names never take an upload's or a member's: NEW3.KRV and NEW3.KRO
// beside NEW3.ZIP, and INNER.KRV inside it, all stay as they were. A packer's own
// temporary files go where only this node writes, never beside the upload.
TEST_F(WorkTree, RepackNamesNeverTakeAnUploadOrAMember) {
    makeUpload("NEW3.ZIP", {{"A.TXT", "a\n"}, {"INNER.KRV", "a member\n"}},
               "zip -q ../NEW3.ZIP A.TXT INNER.KRV");
    writeFile(src + "NEW3.KRV", "another upload");
    writeFile(src + "NEW3.KRO", "one more upload");
    // A packer that leaves a file of its own beside the archive it makes.
    writeFile(tmp / "pack.sh", "touch \"$(dirname \"$1\")/ZIXXXXXX\" && zip -q -r \"$1\" .\n");
    setCommand(config().archiverPack[1], "sh " + (tmp / "pack.sh") + " @ARC@");
    FileEntry entry;
    EXPECT_EQ(run("NEW3.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.fileCount, 2);
    EXPECT_EQ(readFile(src + "NEW3.KRV"), "another upload");
    EXPECT_EQ(readFile(src + "NEW3.KRO"), "one more upload");
    EXPECT_TRUE(shell(src, "unzip -p NEW3.ZIP INNER.KRV | grep -q 'a member'"));
    EXPECT_EQ(treeOf(src), (std::vector<std::string>{"NEW3.KRO", "NEW3.KRV", "NEW3.ZIP"}));
    EXPECT_EQ(treeOf(work), std::vector<std::string>{});
}

// A small file system of its own, mounted for one test where the user may mount one.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& path) : path_(path) {
        fs::create_directories(path);
        mounted_ = std::system(
                       ("mount -t tmpfs -o size=1m tmpfs '" + path + "' 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) std::system(("umount '" + path_ + "'").c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

// Without room the upload has not been judged: it is kept, unchanged, for a later run,
// with what ran out. It is unpacked only in the archive work directory: when that has no
// room, is missing or is not named by a full path (it would then name one below the
// upload's own directory), nothing is made beside the upload. An unpacker that stops on
// a disk that filled meanwhile, and a repack that finds no room beside what it packs,
// keep it too.
TEST_F(WorkTree, WithoutRoomTheUploadIsKeptForLater) {
    const std::string small = tmp / "small/";
    SmallDisk disk(small);
    if (!disk.mounted()) GTEST_SKIP() << "no small file system to fill";
    // Data that no packer makes smaller.
    const auto makeRandom = [&](const std::string& dir, const std::string& name, int bytes) {
        ASSERT_TRUE(shell(dir, "mkdir stage && head -c " + std::to_string(bytes) +
                                   " /dev/urandom > stage/R.DAT && cd stage && zip -q -0 ../" +
                                   name + " R.DAT && cd .. && rm -r stage"));
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string upload, deferred;
        int result;
        std::vector<std::string> besideUpload;  // what the upload's directory holds after
    };
    const std::string full = small + "FILLER";
    writeFile(tmp / "fill.sh",
              "head -c 2000000 /dev/zero > '" + full + "' 2>/dev/null; unzip -o -qq \"$1\"\n");
    const Case cases[] = {
        {"no room in the work directory, plenty beside the upload",
         [&] {
             config().archiveWorkDir = small;
             makeRandom(src, "BIG.ZIP", 1500000);
         },
         src + "BIG.ZIP",
         "no room to unpack in " + small + " (needs 1,500,000 bytes, 1,048,576 free)",
         kFailWorkSpace,
         {"BIG.ZIP"}},
        {"the work directory is missing",
         [&] {
             config().archiveWorkDir = tmp / "missing/";
             makeRandom(src, "GONE.ZIP", 3000);
         },
         src + "GONE.ZIP",
         "the archive work directory " + tmp / "missing/" + " does not exist",
         kFailWorkSpace,
         {"GONE.ZIP"}},
        {"a relative work directory that the upload's directory holds",
         [&] {
             config().archiveWorkDir = "WORK/";
             fs::create_directory(src + "WORK");
             makeRandom(src, "REL.ZIP", 3000);
         },
         src + "REL.ZIP",
         "the archive work directory 'WORK/' is not a full path",
         kFailWorkSpace,
         {"REL.ZIP", "WORK/"}},
        {"the work directory is the upload's own",
         [&] {
             config().archiveWorkDir = src;
             makeRandom(src, "SAME.ZIP", 3000);
         },
         src + "SAME.ZIP",
         "the archive work directory " + src + " is the upload's own",
         kFailWorkSpace,
         {"SAME.ZIP"}},
        {"the disk fills while unpacking",
         [&] {
             config().archiveWorkDir = small;
             setCommand(config().archiverUnpack[1], "sh " + (tmp / "fill.sh") + " @ARC@");
             makeRandom(src, "FILL.ZIP", 300000);
         },
         src + "FILL.ZIP",
         "no room to unpack in " + small + "$0001/",
         kFailUnpack,
         {"FILL.ZIP"}},
        {"no room to repack",
         [&] {
             config().archiveWorkDir = small;
             makeRandom(src, "FULL.ZIP", 600000);
         },
         src + "FULL.ZIP",
         "no room to repack in " + small + "$0001/",
         kFailPack,
         {"FULL.ZIP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure();
        c.make();
        const std::string original = readFile(c.upload);
        ASSERT_EQ(chdir(platform::dirPart(c.upload).c_str()), 0);
        const std::string name = platform::baseName(c.upload);
        FileEntry entry = entryFor(name);
        entry.originalSize = static_cast<std::int32_t>(platform::fileSize(c.upload));
        EXPECT_EQ(processArchive(name, 1, entry, 1), c.result);
        EXPECT_EQ(entry.deferred, c.deferred);
        EXPECT_TRUE(readFile(c.upload) == original) << "the upload was changed";
        fs::remove(full);
        EXPECT_EQ(treeOf(platform::dirPart(c.upload)), c.besideUpload);
        fs::remove(c.upload);
        fs::remove(src + "WORK");
        EXPECT_EQ(treeOf(small), std::vector<std::string>{});
        ASSERT_EQ(chdir(src.c_str()), 0);
    }
}

// Nested without end: the level beyond the limit fails before it unpacks anything, and
// every level's work goes.
TEST_F(WorkTree, NestingStopsAtTheLimitAndCleansUp) {
    config().repackNested = 0;
    ASSERT_TRUE(shell(src,
                      "mkdir n && cd n && echo x > X.TXT && zip -q L0.ZIP X.TXT && "
                      "for i in $(seq 1 20); do zip -q L$i.ZIP L$((i-1)).ZIP && "
                      "rm L$((i-1)).ZIP; done && mv L20.ZIP ../DEEP.ZIP && cd .. && rm -r n"));
    FileEntry entry;
    EXPECT_EQ(run("DEEP.ZIP", 1, entry), kFailUnpack);
    EXPECT_FALSE(entry.isDeferred());
    EXPECT_NE(logText().find("   Archives nested more than 16 levels deep\n"), std::string::npos)
        << logText();
    expectNoWorkLeft();

    // Sixteen levels are fine.
    ASSERT_TRUE(shell(src,
                      "mkdir n && cd n && echo x > X.TXT && zip -q L0.ZIP X.TXT && "
                      "for i in $(seq 1 15); do zip -q L$i.ZIP L$((i-1)).ZIP && "
                      "rm L$((i-1)).ZIP; done && mv L15.ZIP ../OK.ZIP && cd .. && rm -r n"));
    EXPECT_EQ(run("OK.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.fileCount, 1);
    expectNoWorkLeft();
}

// The testers, the scan and the packer run only in the upload's own unpack directory:
// a level that never entered one (a special file whose work space could not be made)
// touches nothing in the shared work directory.
TEST_F(WorkTree, StepsRunOnlyInTheUploadsOwnUnpackDirectory) {
    writeFile(work + "OTHER.TXT", "another node's work");
    ASSERT_EQ(chdir(work.c_str()), 0);
    config().testerCount = 1;
    config().testerRunTime[0] = kRunTimeEvent;
    writeFile(tmp / "tester.sh", "echo ran >> \"" + (tmp / "tester.ran") + "\"\n");
    setCommand(config().testerCommand[0], "sh " + (tmp / "tester.sh") + " @ARC@");
    Level level;
    level.startDir = work;
    FileEntry entry;
    scanDirectory(level, entry);
    EXPECT_EQ(level.result, kFailWorkSpace);
    EXPECT_TRUE(entry.isDeferred());
    EXPECT_EQ(entry.fileCount, 0);
    EXPECT_FALSE(fs::exists(tmp / "tester.ran"));

    Level packing;
    packing.unpackPath = work;
    FileEntry other;
    repackLevel(packing, other, 1);
    EXPECT_EQ(packing.result, kFailWorkSpace);
    EXPECT_EQ(treeOf(work), std::vector<std::string>{"OTHER.TXT"});
    ASSERT_EQ(chdir(src.c_str()), 0);
}

// Between the uploads of a set the node's level directory is emptied and taken again,
// but only while it is the same directory and holds nothing: whatever an upload left, or
// whatever came into the directory or took its place meanwhile, never reaches the next
// upload; and the directory goes when keeping ends.
TEST_F(WorkTree, AnUploadsLevelDirectoryIsTakenAgainOnlyEmptyAndTheSame) {
    const std::string outside = tmp / "outside/";
    fs::create_directories(outside);
    writeFile(outside + "PRIVATE.TXT", "not the upload's");
    const Files nested = {{"A.TXT", "first file\n"},
                          {"SUB/B.TXT", "in a subdirectory\n"},
                          {"SUB/DEEP/C.TXT", std::string(300, 'c')}};
    struct Step {
        const char* what;
        std::function<void()> between;  // done to the kept directory before the upload
    };
    const std::string kept = work + "$0001";
    const Step steps[] = {
        {"nothing", [] {}},
        {"a file put in", [&] { writeFile(kept + "/X.TXT", "left over"); }},
        {"a directory put in", [&] { fs::create_directories(kept + "/$0001/OLD"); }},
        {"replaced by another directory",
         [&] {
             fs::remove_all(kept);
             fs::create_directories(kept);
             writeFile(kept + "/Y.TXT", "someone else's");
         }},
        {"replaced by a link",
         [&] {
             fs::remove_all(kept);
             fs::create_directory_symlink(outside, kept);
         }},
    };
    keepLevelDirectories(true);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        makeUpload("TREE.ZIP", nested, "zip -q -r ../TREE.ZIP .");
        step.between();
        FileEntry entry;
        EXPECT_EQ(run("TREE.ZIP", 1, entry), 1);
        EXPECT_EQ(entry.fileCount, 3);
        EXPECT_EQ(entry.totalBytes, 11 + 18 + 300);
        const std::string listed = listing("unzip -l TREE.ZIP");
        EXPECT_EQ(listed.find("X.TXT"), std::string::npos) << listed;
        EXPECT_EQ(listed.find("Y.TXT"), std::string::npos) << listed;
        EXPECT_EQ(listed.find("OLD"), std::string::npos) << listed;
        EXPECT_EQ(treeOf(work), std::vector<std::string>{"$0001/"});
        EXPECT_EQ(treeOf(outside), std::vector<std::string>{"PRIVATE.TXT"});
        EXPECT_EQ(platform::currentDirectory(), src);
    }
    keepLevelDirectories(false);
    expectNoWorkLeft();
}

// The descriptors of this process that name `directory`.
int descriptorsOf(const std::string& directory) {
    const fs::path wanted = fs::canonical(directory);
    int count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(fd.path(), error) == wanted && !error) ++count;
    }
    return count;
}

// The uploads of one directory share one handle of it for the way back, so that no
// handle of an upload directory is closed per upload; uploads starting in another
// directory get their own, and every upload still ends where it started.
TEST_F(WorkTree, UploadsOfOneDirectoryShareTheWayBack) {
    const std::string other = tmp / "other/";
    fs::create_directories(other);
    makeUpload("ONE.ZIP", kThreeFiles, "zip -q -r ../ONE.ZIP .");
    makeUpload("TWO.ZIP", kThreeFiles, "zip -q -r ../TWO.ZIP .");
    FileEntry entry;
    for (const char* name : {"ONE.ZIP", "TWO.ZIP"}) {
        EXPECT_GE(run(name, 1, entry), 0) << name;
        expectNoWorkLeft();
        EXPECT_EQ(descriptorsOf(src), 1) << name;  // kept, not closed per upload
    }
    fs::rename(src + "TWO.ZIP", other + "TWO.ZIP");
    ASSERT_EQ(chdir(other.c_str()), 0);
    EXPECT_GE(run("TWO.ZIP", 1, entry), 0);
    EXPECT_EQ(platform::currentDirectory(), other);
    EXPECT_EQ(descriptorsOf(src), 0);
    EXPECT_EQ(descriptorsOf(other), 1);
    EXPECT_EQ(treeOf(work), std::vector<std::string>{});
    ASSERT_EQ(chdir(src.c_str()), 0);
}

}  // namespace
}  // namespace krv::test
