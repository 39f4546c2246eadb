#include "platform/fileops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

#include "forbidden_calls.h"
#include "support/test_support.h"

namespace krv::platform {
namespace {

using krv::test::readFile;
using krv::test::TempDir;
using krv::test::writeFile;

TEST(FileOps, ExistsSizeAndDirectoryThroughTheResolver) {
    TempDir dir;
    writeFile(dir / "data.bin", "12345");
    mkdir((dir / "sub").c_str(), 0777);
    EXPECT_TRUE(fileExists(dir / "DATA.BIN"));
    EXPECT_EQ(fileSize(dir / "DATA.BIN"), 5);
    EXPECT_EQ(fileSize(dir / "missing"), -1);
    EXPECT_FALSE(fileExists(dir / "missing"));
    EXPECT_TRUE(isDirectory(dir / "SUB"));
    EXPECT_FALSE(isDirectory(dir / "data.bin"));
}

TEST(FileStamp, DosWordsRoundTripInLocalTime) {
    TempDir dir;
    std::string path = dir / "f";
    writeFile(path, "");
    // 15 January 1998, 13:45:30.
    DosStamp stamp;
    stamp.date = static_cast<std::uint16_t>((18 << 9) | (1 << 5) | 15);
    stamp.time = static_cast<std::uint16_t>((13 << 11) | (45 << 5) | 15);
    ASSERT_TRUE(setFileStamp(path, stamp));
    DosStamp back;
    ASSERT_TRUE(getFileStamp(dir / "F", back));
    EXPECT_EQ(back.date, stamp.date);
    EXPECT_EQ(back.time, stamp.time);

    std::int64_t mtime = 0;
    ASSERT_TRUE(getFileTime(path, mtime));
    time_t t = static_cast<time_t>(mtime);
    struct tm local;
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_year, 98);
    EXPECT_EQ(local.tm_hour, 13);
    EXPECT_EQ(local.tm_sec, 30);

    DosStamp bad;
    bad.date = static_cast<std::uint16_t>((18 << 9) | (13 << 5) | 1);  // month 13
    EXPECT_FALSE(setFileStamp(path, bad));
    EXPECT_FALSE(getFileStamp(dir / "missing", back));
}

TEST(FileStamp, TimesBefore1980AreShownAsItsStart) {
    TempDir dir;
    std::string path = dir / "old";
    writeFile(path, "");
    ASSERT_TRUE(setFileTime(path, 86400 * 365));
    DosStamp stamp;
    ASSERT_TRUE(getFileStamp(path, stamp));
    EXPECT_EQ(stamp.date, (1 << 5) | 1);
    EXPECT_EQ(stamp.time, 0);
}

TEST(ReadOnly, ClearsAllWriteBitsAndRestoresTheOwners) {
    TempDir dir;
    std::string path = dir / "f";
    writeFile(path, "");
    chmod(path.c_str(), 0666);
    EXPECT_FALSE(isReadOnly(path));
    ASSERT_TRUE(setReadOnly(dir / "F", true));
    EXPECT_TRUE(isReadOnly(path));
    struct stat st;
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_TRUE(setReadOnly(path, false));
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(setReadOnly(dir / "missing", true));
}

TEST(RenameFile, NeverReplacesAnExistingTarget) {
    TempDir dir;
    writeFile(dir / "a.zip", "A");
    writeFile(dir / "b.zip", "B");
    EXPECT_EQ(renameFile(dir / "a.zip", dir / "b.zip"), -1);
    EXPECT_EQ(errno, EEXIST);
    // A case variant of an existing file is that file.
    EXPECT_EQ(renameFile(dir / "a.zip", dir / "B.ZIP"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(dir / "b.zip"), "B");
    EXPECT_EQ(readFile(dir / "a.zip"), "A");

    EXPECT_EQ(renameFile(dir / "A.ZIP", dir / "c.zip"), 0);
    EXPECT_EQ(readFile(dir / "c.zip"), "A");
    EXPECT_FALSE(fileExists(dir / "a.zip"));
    EXPECT_EQ(renameFile(dir / "missing", dir / "d.zip"), -1);
    EXPECT_EQ(errno, ENOENT);

    // Changing only the case of a name is allowed.
    EXPECT_EQ(renameFile(dir / "c.zip", dir / "C.ZIP"), 0);
    EXPECT_EQ(readFile(dir / "C.ZIP"), "A");
    EXPECT_EQ(access((dir / "c.zip").c_str(), F_OK), -1);
}

TEST(RenameFile, MovesIntoAnotherDirectoryFoundIgnoringCase) {
    TempDir dir;
    mkdir((dir / "dest").c_str(), 0777);
    writeFile(dir / "up.zip", "data");
    ASSERT_EQ(renameFile(dir / "up.zip", dir / "DEST/UP.ZIP"), 0);
    EXPECT_EQ(readFile(dir / "dest/UP.ZIP"), "data");
}

TEST(RenameFile, MovesAcrossFileSystems) {
    // /dev/shm is a separate file system on most machines; skip where it is not.
    TempDir dir;
    char shmTemplate[] = "/dev/shm/krvmove.XXXXXX";
    if (!mkdtemp(shmTemplate)) GTEST_SKIP() << "no /dev/shm";
    std::string other = std::string(shmTemplate) + "/";
    struct stat a, b;
    stat(dir.path().c_str(), &a);
    stat(other.c_str(), &b);
    if (a.st_dev == b.st_dev) {
        rmdir(shmTemplate);
        GTEST_SKIP() << "same file system";
    }
    writeFile(dir / "big.bin", std::string(200000, 'x'));
    ASSERT_TRUE(setFileTime(dir / "big.bin", 900000000));
    EXPECT_EQ(renameFile(dir / "big.bin", other + "big.bin"), 0);
    EXPECT_EQ(readFile(other + "big.bin"), std::string(200000, 'x'));
    std::int64_t mtime = 0;
    EXPECT_TRUE(getFileTime(other + "big.bin", mtime));
    EXPECT_EQ(mtime, 900000000);
    EXPECT_FALSE(fileExists(dir / "big.bin"));
    // The target exists now: no second move may replace it.
    writeFile(dir / "big.bin", "new");
    EXPECT_EQ(renameFile(dir / "big.bin", other + "BIG.BIN"), -1);
    EXPECT_EQ(readFile(dir / "big.bin"), "new");
    unlink((other + "big.bin").c_str());
    rmdir(shmTemplate);
}

TEST(Directories, MakeRemoveAndChange) {
    TempDir dir;
    ASSERT_EQ(makeDirectory(dir / "Work"), 0);
    EXPECT_EQ(makeDirectory(dir / "WORK"), -1);
    EXPECT_EQ(errno, EEXIST);
    writeFile(dir / "Work/x", "");
    EXPECT_EQ(removeDirectory(dir / "WORK"), -1);
    EXPECT_EQ(removeFile(dir / "WORK/X"), 0);
    EXPECT_EQ(removeFile(dir / "WORK/X"), -1);

    std::string before = currentDirectory();
    ASSERT_EQ(before.back(), '/');
    ASSERT_EQ(setCurrentDirectory(dir / "WORK"), 0);
    EXPECT_EQ(currentDirectory().substr(currentDirectory().size() - 5), "Work/");
    EXPECT_EQ(setCurrentDirectory(dir / "none"), -1);
    ASSERT_EQ(setCurrentDirectory(before), 0);
    EXPECT_EQ(removeDirectory(dir / "work"), 0);
    EXPECT_FALSE(fileExists(dir / "Work"));
}

// The way back to a held directory: there again from elsewhere, through a path handle
// only, whose closing and whose drop by a starting child do not go through the locks
// of the directory (an upload directory holds a pair for each upload held).
TEST(Directories, HeldForTheWayBackThroughAPathHandle) {
    TempDir dir;
    ASSERT_EQ(makeDirectory(dir / "START"), 0);
    ASSERT_EQ(makeDirectory(dir / "ELSEWHERE"), 0);
    const std::string before = currentDirectory();
    ASSERT_EQ(setCurrentDirectory(dir / "START"), 0);
    const int handle = holdCurrentDirectory();
    ASSERT_GE(handle, 0);
    EXPECT_NE(fcntl(handle, F_GETFL) & O_PATH, 0);
    EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(setCurrentDirectory(dir / "ELSEWHERE"), 0);
    EXPECT_EQ(returnToDirectory(handle), 0);
    EXPECT_EQ(currentDirectory(), dir / "START/");
    releaseDirectory(handle);
    ASSERT_EQ(setCurrentDirectory(before), 0);
}

// Every kind of entry an unpacker can leave: files (one read-only, one hidden), a closed
// directory, links (dangling, to a file outside, to a directory outside), a FIFO and a
// socket, a hard link. `outside` holds what the links point to.
void buildAnyKindTree(const std::string& root, const std::string& outside) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/sub/deep");
    fs::create_directories(outside);
    writeFile(outside + "/precious.dat", "keep");
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/.hidden", "h");
    writeFile(root + "/sub/ro.exe", "r");
    chmod((root + "/sub/ro.exe").c_str(), 0444);
    writeFile(root + "/sub/deep/c.doc", "c");
    fs::create_symlink(outside + "/nothing-here", root + "/dangling");
    fs::create_symlink(outside + "/precious.dat", root + "/sub/to-file");
    fs::create_directory_symlink(outside, root + "/sub/deep/to-dir");
    fs::create_hard_link(outside + "/precious.dat", root + "/sub/hard");
    ASSERT_EQ(mkfifo((root + "/sub/fifo").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = root + "/sub/deep/sock";
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(sock);
    chmod((root + "/sub/deep").c_str(), 0);
}

TEST(WorkTree, RemovalTakesEveryKindOfEntryAndFollowsNoLink) {
    TempDir dir;
    buildAnyKindTree(dir / "WORK", dir / "OUTSIDE");
    ASSERT_EQ(removeDirectoryTree(dir / "WORK"), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "WORK")));
    EXPECT_EQ(readFile(dir / "OUTSIDE/precious.dat"), "keep");
    // Gone already, or never there: nothing is left, which is success.
    EXPECT_EQ(removeDirectoryTree(dir / "WORK"), 0);
    // A link in the place of the tree is removed as a link.
    std::filesystem::create_directory_symlink(dir / "OUTSIDE", dir / "WORK");
    EXPECT_EQ(removeDirectoryTree(dir / "WORK"), 0);
    EXPECT_EQ(readFile(dir / "OUTSIDE/precious.dat"), "keep");
}

TEST(WorkTree, SpecialEntriesGoAndFilesAndDirectoriesStay) {
    TempDir dir;
    buildAnyKindTree(dir / "WORK", dir / "OUTSIDE");
    std::vector<std::string> removed;
    ASSERT_EQ(removeSpecialEntries(dir / "WORK", &removed), 0);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"dangling", "sub/deep/sock", "sub/deep/to-dir",
                                                 "sub/fifo", "sub/hard", "sub/to-file"}));
    EXPECT_EQ(readFile(dir / "WORK/sub/deep/c.doc"), "c");  // the closed directory was opened
    EXPECT_EQ(readFile(dir / "WORK/.hidden"), "h");
    EXPECT_EQ(readFile(dir / "WORK/sub/ro.exe"), "r");
    EXPECT_EQ(readFile(dir / "OUTSIDE/precious.dat"), "keep");
    removed.clear();
    EXPECT_EQ(removeSpecialEntries(dir / "WORK", &removed), 0);
    EXPECT_TRUE(removed.empty());
}

TEST(WorkTree, TheEntriesLeftAtTheTopAreListedAsAListingWouldFindThem) {
    // Specials at the top as well as below, a read-only file and a directory closed to
    // everyone at the top: what the walk reports left must be what a listing sees after.
    namespace fs = std::filesystem;
    TempDir dir;
    buildAnyKindTree(dir / "WORK", dir / "OUTSIDE");
    fs::create_symlink(dir / "OUTSIDE/precious.dat", dir / "WORK/top-link");
    fs::create_hard_link(dir / "OUTSIDE/precious.dat", dir / "WORK/top-hard");
    ASSERT_EQ(mkfifo((dir / "WORK/top-fifo").c_str(), 0600), 0);
    writeFile(dir / "WORK/READONLY.TXT", "read only");
    chmod((dir / "WORK/READONLY.TXT").c_str(), 0444);
    fs::create_directories(dir / "WORK/closed/inner");
    writeFile(dir / "WORK/closed/inner/x", "x");
    fs::create_symlink("/nowhere", dir / "WORK/closed/inner/gone");
    chmod((dir / "WORK/closed").c_str(), 0);
    std::vector<std::string> removed;
    std::vector<DirEntry> remaining = {DirEntry{"stale", 0, 0, 0}};
    ASSERT_EQ(removeSpecialEntries(dir / "WORK", &removed, remaining), 0);
    EXPECT_EQ(removed.size(), 10u);
    const std::vector<DirEntry> listed =
        findFiles(dir / "WORK", "*.*", kAttrDirectory | kAttrHidden);
    ASSERT_EQ(remaining.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(remaining[i].name, listed[i].name) << i;
        EXPECT_EQ(remaining[i].attributes, listed[i].attributes) << listed[i].name;
        EXPECT_EQ(remaining[i].size, listed[i].size) << listed[i].name;
        EXPECT_EQ(remaining[i].mtime, listed[i].mtime) << listed[i].name;
    }
    std::vector<std::string> names;
    for (const DirEntry& e : remaining) names.push_back(e.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{".hidden", "READONLY.TXT", "a.txt", "closed", "sub"}));

    // A walk that leaves something it should have removed reports no entries.
    fs::create_directories(dir / "STUCK");
    fs::create_symlink("/nowhere", dir / "STUCK/link");
    remaining = {DirEntry{"stale", 0, 0, 0}};
    if (geteuid() != 0) {
        chmod((dir / "STUCK").c_str(), 0555);
        EXPECT_EQ(removeSpecialEntries(dir / "STUCK", nullptr, remaining), -1);
        EXPECT_TRUE(remaining.empty());
        chmod((dir / "STUCK").c_str(), 0755);
    }
    EXPECT_EQ(removeSpecialEntries(dir / "NOWHERE", nullptr, remaining), -1);
    EXPECT_TRUE(remaining.empty());
}

TEST(WorkTree, MatchingEntriesOnlyAndDirectoriesOnlyWhenRecursive) {
    TempDir dir;
    buildAnyKindTree(dir / "WORK", dir / "OUTSIDE");
    ASSERT_EQ(removeMatchingEntries(dir / "WORK", "*.txt", true), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "WORK/a.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "WORK/.hidden"));
    ASSERT_EQ(removeMatchingEntries(dir / "WORK", "*.*", false), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "WORK/.hidden"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "WORK/dangling")));
    EXPECT_TRUE(std::filesystem::exists(dir / "WORK/sub/ro.exe"));
    ASSERT_EQ(removeMatchingEntries(dir / "WORK", "*.*", true), 0);
    EXPECT_TRUE(isEmptyDirectory(dir / "WORK"));
    EXPECT_EQ(removeMatchingEntries(dir / "NOWHERE", "*.*", true), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A tree deeper and longer than any path may be: each step is made from the one above.
void buildOverLongTree(const std::string& root, int depth) {
    ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string name(200, 'd');
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0777), 0);
        const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(below, 0);
        close(fd);
        fd = below;
    }
    const int file = openat(fd, "last.txt", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    close(file);
    ASSERT_EQ(symlinkat("/nowhere", fd, "link"), 0);
    close(fd);
}

TEST(WorkTree, NoPathLengthOrDepthLimitsTheRemoval) {
    TempDir dir;
    buildOverLongTree(dir / "LONG", 60);  // some 12000 characters deep
    ASSERT_EQ(removeSpecialEntries(dir / "LONG"), 0);
    EXPECT_EQ(removeDirectoryTree(dir / "LONG"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "LONG"));
}

// Short of descriptors, the walks let go of the directories they hold above and find
// them again on the way back: a process with only a few descriptors to spare still
// removes a deep tree completely.
TEST(WorkTree, FewDescriptorsToSpareDoNotStopTheWalks) {
    TempDir dir;
    std::string path = dir / "DEEP";
    for (int i = 0; i < 12; ++i) path += "/LEVEL";
    std::filesystem::create_directories(path);
    writeFile(path + "/LAST.TXT", "x");
    std::filesystem::create_symlink("/nowhere", path + "/LINK");
    const test::Outcome outcome = test::runWithout({}, test::Statuses::Allowed, [&] {
        // Room for three more descriptors than are open now (the listing of them counts
        // its own as well): the root, the directory being read and one to open.
        int open = -1;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)fd;
            ++open;
        }
        const rlimit few{static_cast<rlim_t>(open + 3), static_cast<rlim_t>(open + 3)};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) return false;
        std::vector<std::string> removed;
        return removeSpecialEntries(dir / "DEEP", &removed) == 0 && removed.size() == 1 &&
               removeDirectoryTree(dir / "DEEP") == 0;
    });
    EXPECT_EQ(outcome, test::Outcome::True);
    EXPECT_FALSE(std::filesystem::exists(dir / "DEEP"));
}

TEST(WorkTree, WhatCannotBeRemovedIsReportedAndTheRestGoes) {
    TempDir dir;
    std::filesystem::create_directories(dir / "WORK/sub");
    writeFile(dir / "WORK/sub/stuck", "s");
    writeFile(dir / "WORK/free", "f");
    if (std::system(("chattr +i '" + dir / "WORK/sub/stuck" + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable files here";
    EXPECT_EQ(removeDirectoryTree(dir / "WORK"), -1);
    EXPECT_EQ(removeMatchingEntries(dir / "WORK", "*.*", true), -1);
    EXPECT_TRUE(std::filesystem::exists(dir / "WORK/sub/stuck"));
    EXPECT_FALSE(std::filesystem::exists(dir / "WORK/free"));
    EXPECT_FALSE(isEmptyDirectory(dir / "WORK"));
    std::system(("chattr -i '" + dir / "WORK/sub/stuck" + "'").c_str());
    EXPECT_EQ(removeDirectoryTree(dir / "WORK"), 0);
}

// What a listing of a work directory needs no more than one handle for: a second handle
// of the same directory (a directory stream of its own) takes these.
const std::vector<long> kSecondHandle = {SYS_fcntl, SYS_dup,
#ifdef SYS_dup2
                                         SYS_dup2,
#endif
                                         SYS_dup3};

// A tree as an unpacker leaves it, with links pointing out of it into `outside`.
void buildUnpackedTree(const std::string& root, const std::string& outside) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/SUB/DEEP/DEEPER");
    fs::create_directories(root + "/EMPTY");
    fs::create_directories(outside);
    writeFile(outside + "/precious.dat", "keep");
    writeFile(root + "/A.TXT", "a");
    writeFile(root + "/.hidden", "h");
    writeFile(root + "/SUB/RO.EXE", "r");
    chmod((root + "/SUB/RO.EXE").c_str(), 0444);
    writeFile(root + "/SUB/DEEP/B.TXT", "b");
    writeFile(root + "/SUB/DEEP/DEEPER/C.DOC", "c");
    fs::create_symlink(outside + "/precious.dat", root + "/TO-FILE");
    fs::create_symlink(outside + "/nothing-here", root + "/SUB/DANGLING");
    fs::create_directory_symlink(outside, root + "/SUB/DEEP/TO-DIR");
    ASSERT_EQ(mkfifo((root + "/SUB/FIFO").c_str(), 0600), 0);
}

std::vector<std::string> treeBelow(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        names.push_back(e.path().lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Emptying a tree takes the status of none of its entries (the listing tells each one's
// kind, a file is unlinked at once and a directory refuses that), reads each directory
// on the one handle it opened, and comes back up on the handles it held on the way down
// (no ".." to open and check): every operation does its whole work in a process in which
// any status (only that of the emptied directory itself, for its identity) or a second
// handle ends it.
TEST(WorkTree, EmptyingLooksAtNoEntryAndReadsEachDirectoryOnceOnItsOwnHandle) {
    namespace fs = std::filesystem;
    const std::vector<long> forbidden = kSecondHandle;
    struct Case {
        const char* what;
        std::function<bool(const std::string& root)> run;
        std::vector<std::string> left;  // below the root, which stays unless `gone`
        bool gone;
        test::Statuses statuses = test::Statuses::Forbidden;
    };
    DirectoryId id;
    DirectoryId expected;
    const Case cases[] = {
        {"the tree removed",
         [](const std::string& root) { return removeDirectoryTree(root) == 0; },
         {},
         true},
        {"the directory emptied",
         [&](const std::string& root) { return emptyDirectory(root, id) == 0 && id == expected; },
         {},
         false,
         test::Statuses::OfHandlesOnly},
        {"every entry removed",
         [](const std::string& root) { return removeMatchingEntries(root, "*", true) == 0; },
         {},
         false},
        {"the top's files removed, directories left",
         [](const std::string& root) { return removeMatchingEntries(root, "*.*", false) == 0; },
         {"EMPTY", "SUB", "SUB/DANGLING", "SUB/DEEP", "SUB/DEEP/B.TXT", "SUB/DEEP/DEEPER",
          "SUB/DEEP/DEEPER/C.DOC", "SUB/DEEP/TO-DIR", "SUB/FIFO", "SUB/RO.EXE"},
         false},
        {"chosen files removed",
         [](const std::string& root) {
             std::vector<std::string> removed;
             return removeFilesWhere(
                        root, [](const std::string& name) { return name != "A.TXT"; },
                        &removed) == 0 &&
                    removed.size() == 2;  // .hidden and TO-FILE; SUB and EMPTY are left
         },
         {"A.TXT", "EMPTY", "SUB", "SUB/DANGLING", "SUB/DEEP", "SUB/DEEP/B.TXT", "SUB/DEEP/DEEPER",
          "SUB/DEEP/DEEPER/C.DOC", "SUB/DEEP/TO-DIR", "SUB/FIFO", "SUB/RO.EXE"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string root = dir / "WORK";
        buildUnpackedTree(root, dir / "OUTSIDE");
        ASSERT_TRUE(directoryId(root, expected));
        const test::Outcome outcome =
            test::runWithout(forbidden, c.statuses, [&] { return c.run(root); });
        if (outcome == test::Outcome::Unfiltered) GTEST_SKIP() << "no system call filter here";
        EXPECT_EQ(outcome, test::Outcome::True);
        EXPECT_EQ(readFile(dir / "OUTSIDE/precious.dat"), "keep");
        if (c.gone) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
        } else {
            ASSERT_TRUE(fs::is_directory(fs::symlink_status(root)));
            EXPECT_EQ(treeBelow(root), c.left);
        }
    }
    // The emptiness check reads no further than the first name.
    TempDir dir;
    fs::create_directories(dir / "EMPTY");
    fs::create_directories(dir / "FULL");
    writeFile(dir / "FULL/X", "");
    EXPECT_EQ(test::runWithout(forbidden, test::Statuses::Forbidden,
                               [&] { return isEmptyDirectory(dir / "EMPTY"); }),
              test::Outcome::True);
    EXPECT_EQ(test::runWithout(forbidden, test::Statuses::Forbidden,
                               [&] { return isEmptyDirectory(dir / "FULL"); }),
              test::Outcome::False);
}

// The walk for links and special files needs each file's status (its second names) but
// reads each directory on the handle it opened for it, and a link or special entry that
// the listing names as one is removed without a look at it.
TEST(WorkTree, TheSpecialsWalkReadsEachDirectoryOnItsOwnHandle) {
    TempDir dir;
    const std::string root = dir / "WORK";
    buildUnpackedTree(root, dir / "OUTSIDE");
    const test::Outcome outcome = test::runWithout(kSecondHandle, test::Statuses::Allowed, [&] {
        std::vector<std::string> removed;
        std::vector<DirEntry> remaining;
        if (removeSpecialEntries(root, &removed, remaining) != 0) return false;
        std::sort(removed.begin(), removed.end());
        std::vector<std::string> names;
        for (const DirEntry& e : remaining) names.push_back(e.name);
        return removed == std::vector<std::string>{"SUB/DANGLING", "SUB/DEEP/TO-DIR", "SUB/FIFO",
                                                   "TO-FILE"} &&
               names == std::vector<std::string>{".hidden", "A.TXT", "EMPTY", "SUB"};
    });
    if (outcome == test::Outcome::Unfiltered) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(outcome, test::Outcome::True);
    EXPECT_EQ(treeBelow(root), (std::vector<std::string>{
                                   ".hidden", "A.TXT", "EMPTY", "SUB", "SUB/DEEP", "SUB/DEEP/B.TXT",
                                   "SUB/DEEP/DEEPER", "SUB/DEEP/DEEPER/C.DOC", "SUB/RO.EXE"}));
    EXPECT_EQ(readFile(dir / "OUTSIDE/precious.dat"), "keep");
}

// Directories unpacked closed to their owner (no reading, no search, no writing, none of
// them) and read-only files are all removed: the emptying walk opens a directory up when
// it refuses. Run as an ordinary user, for whom the modes count.
TEST(WorkTree, ClosedDirectoriesAndReadOnlyFilesAreRemovedAsAnOrdinaryUser) {
    namespace fs = std::filesystem;
    TempDir dir;
    struct Closed {
        const char* path;
        mode_t mode;
    };
    const Closed closed[] = {
        {"WORK/NOREAD", 0300}, {"WORK/NOSEARCH", 0600}, {"WORK/NOWRITE", 0500},
        {"WORK/NONE", 0},      {"WORK/NONE/INNER", 0},  {"WORK", 0500},
    };
    auto build = [&] {
        for (const Closed& c : closed) fs::create_directories(dir / c.path);
        for (const Closed& c : closed) writeFile(dir / c.path + "/F.TXT", "f");
        writeFile(dir / "WORK/NONE/RO.TXT", "r");
        chmod((dir / "WORK/NONE/RO.TXT").c_str(), 0444);
    };
    auto close = [&] {
        for (auto it = std::rbegin(closed); it != std::rend(closed); ++it)
            chmod((dir / it->path).c_str(), it->mode);
    };
    const uid_t nobody = 65534;
    auto asOwner = [&](const std::function<bool()>& body) {
        if (geteuid() == 0) {
            for (const auto& e : fs::recursive_directory_iterator(dir.path()))
                lchown(e.path().c_str(), nobody, nobody);
            chown(dir.path().c_str(), nobody, nobody);
        }
        close();
        return test::runWithout({}, test::Statuses::Allowed, [&] {
            if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) return false;
            return body();
        });
    };
    build();
    EXPECT_EQ(asOwner([&] { return removeDirectoryTree(dir / "WORK") == 0; }), test::Outcome::True);
    EXPECT_FALSE(fs::exists(dir / "WORK"));
    build();
    EXPECT_EQ(asOwner([&] {
                  DirectoryId id;
                  return emptyDirectory(dir / "WORK", id) == 0 && isEmptyDirectory(dir / "WORK");
              }),
              test::Outcome::True);
    EXPECT_TRUE(fs::is_empty(dir / "WORK"));
}

TEST(WorkTree, DirectoryIdentityAndEmptiness) {
    TempDir dir;
    std::filesystem::create_directories(dir / "A");
    std::filesystem::create_directory_symlink(dir / "A", dir / "L");
    DirectoryId a, again, link;
    ASSERT_TRUE(directoryId(dir / "A", a));
    ASSERT_TRUE(directoryId(dir / "A/.", again));
    EXPECT_EQ(a, again);
    EXPECT_FALSE(directoryId(dir / "L", link));  // a link is not the directory
    EXPECT_TRUE(isEmptyDirectory(dir / "A"));
    EXPECT_FALSE(isEmptyDirectory(dir / "L"));
    writeFile(dir / "A/x", "");
    EXPECT_FALSE(isEmptyDirectory(dir / "A"));
}

}  // namespace
}  // namespace krv::platform
