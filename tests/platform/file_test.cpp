#include "platform/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace krv::platform {
namespace {

using krv::test::OtherProcess;
using krv::test::readFile;
using krv::test::TempDir;
using krv::test::writeFile;

// Opens the file here and reports success, with errno kept for the caller.
bool opensHere(const std::string& path, const char* mode, Share share, int* error = nullptr) {
    errno = 0;
    FILE* f = openFile(path, mode, share);
    if (error) *error = errno;
    if (!f) return false;
    fclose(f);
    return true;
}

TEST(Sharing, ExclusiveFailsWhileOpenElsewhereAndSucceedsAfterClose) {
    TempDir dir;
    std::string path = dir / "data.bin";
    writeFile(path, "abc");
    OtherProcess other([&] { return openFile(path, "rb", Share::DenyNone); });
    ASSERT_TRUE(other.holding());
    int error = 0;
    EXPECT_FALSE(opensHere(path, "rb", Share::Exclusive, &error));
    EXPECT_TRUE(error == EACCES || error == EBUSY) << error;
    EXPECT_FALSE(opensHere(path, "rb+", Share::Exclusive));
    other.finish();
    EXPECT_TRUE(opensHere(path, "rb", Share::Exclusive));
}

TEST(Sharing, ExclusiveHolderKeepsEveryOpenerOut) {
    TempDir dir;
    std::string path = dir / "data.bin";
    writeFile(path, "abc");
    OtherProcess other([&] { return openFile(path, "rb+", Share::Exclusive); });
    ASSERT_TRUE(other.holding());
    EXPECT_FALSE(opensHere(path, "rb", Share::DenyNone));
    EXPECT_FALSE(opensHere(path, "rb", Share::DenyWrite));
    // A refused "wb" must not have emptied the file that the other process holds.
    EXPECT_FALSE(opensHere(path, "wb", Share::DenyNone));
    EXPECT_EQ(readFile(path), "abc");
    other.finish();
    EXPECT_TRUE(opensHere(path, "rb", Share::DenyNone));
}

TEST(Sharing, DenyWriteReadersCoexistAndKeepWritersOut) {
    TempDir dir;
    std::string path = dir / "config.dat";
    writeFile(path, "record");
    OtherProcess other([&] { return openFile(path, "rb", Share::DenyWrite); });
    ASSERT_TRUE(other.holding());
    EXPECT_TRUE(opensHere(path, "rb", Share::DenyWrite));
    EXPECT_TRUE(opensHere(path, "rb", Share::DenyNone));
    EXPECT_FALSE(opensHere(path, "rb+", Share::DenyNone));
    EXPECT_FALSE(opensHere(path, "ab", Share::DenyNone));
    EXPECT_FALSE(opensHere(path, "wb", Share::Exclusive));
    other.finish();
    EXPECT_TRUE(opensHere(path, "rb+", Share::DenyNone));
}

TEST(Sharing, DenyWriteIsRefusedWhileSomeoneWrites) {
    TempDir dir;
    std::string path = dir / "db.dat";
    writeFile(path, "x");
    OtherProcess other([&] { return openFile(path, "rb+", Share::DenyNone); });
    ASSERT_TRUE(other.holding());
    EXPECT_FALSE(opensHere(path, "rb", Share::DenyWrite));
    EXPECT_TRUE(opensHere(path, "rb+", Share::DenyNone));
}

// What the exclusive reader of a file without write permission sees; "" when all holds.
std::string readOnlyExclusiveScenario(const std::string& path) {
    OtherProcess other([&] { return openFile(path, "rb", Share::Exclusive); });
    if (!other.holding()) return "exclusive reader refused";
    if (opensHere(path, "rb", Share::DenyNone)) return "reader let in";
    if (opensHere(path, "rb", Share::Exclusive)) return "second exclusive reader let in";
    other.finish();
    if (!opensHere(path, "rb", Share::DenyNone)) return "reader refused after close";
    return "";
}

TEST(Sharing, ExclusiveReadOfReadOnlyFileStillExcludes) {
    TempDir dir;
    std::string path = dir / "ro.dat";
    writeFile(path, "x");
    chmod(path.c_str(), 0444);
    if (access(path.c_str(), W_OK) != 0) {
        EXPECT_EQ(readOnlyExclusiveScenario(path), "");
        return;
    }
    // Override rights would let us open the file for writing; run as an ordinary user.
    chmod(dir.path().c_str(), 0755);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string failure = setuid(65534) == 0 ? readOnlyExclusiveScenario(path) : "setuid";
        (void)!write(report[1], failure.data(), failure.size());
        _exit(0);
    }
    close(report[1]);
    std::string failure;
    char buffer[128];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) failure.append(buffer, n);
    close(report[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(failure, "");
}

TEST(Sharing, LocksVanishWhenTheHolderDies) {
    TempDir dir;
    std::string path = dir / "data.bin";
    writeFile(path, "abc");
    OtherProcess other([&] { return openFile(path, "rb+", Share::Exclusive); });
    ASSERT_TRUE(other.holding());
    other.kill();
    EXPECT_TRUE(opensHere(path, "rb", Share::Exclusive));
}

// A hold taken in another process, kept until told: a stream stands for it.
FILE* holdElsewhere(const std::string& path) {
    auto* hold = new FileHold;  // lives as long as the other process
    return hold->take(path) == FileHold::kHeld ? std::fopen("/dev/null", "rb") : nullptr;
}

// One process works on an upload: a second process cannot hold it, also not under
// another spelling or once the file under the name has been replaced (as a repack does);
// the holder's own opens (the archivers' exclusive read among them), renames and moves
// go on as before; and many holds in one directory share one descriptor.
TEST(FileHold, KeepsOtherHoldersOutButNotTheHoldersOwnWork) {
    TempDir dir;
    const std::string path = dir / "GAME.ZIP";
    writeFile(path, "PK");
    {
        OtherProcess other([&] { return holdElsewhere(path); });
        ASSERT_TRUE(other.holding());
        FileHold mine;
        EXPECT_EQ(mine.take(path), FileHold::kHeldElsewhere);
        EXPECT_FALSE(mine.held());
        EXPECT_TRUE(opensHere(path, "rb", Share::DenyNone));
        other.finish();
        EXPECT_EQ(mine.take(path), FileHold::kHeld);
    }

    FileHold mine;
    ASSERT_EQ(mine.take(path), FileHold::kHeld);
    for (Share share : {Share::DenyNone, Share::DenyWrite, Share::Exclusive})
        EXPECT_TRUE(opensHere(path, "rb", share));
    EXPECT_TRUE(opensHere(path, "rb+", Share::Exclusive));
    writeFile(dir / "NEW.TMP", "PK repacked");
    ASSERT_EQ(std::rename((dir / "NEW.TMP").c_str(), path.c_str()), 0);
    writeFile(dir / "game.zip", "PK");
    for (const char* name : {"GAME.ZIP", "game.zip"}) {
        OtherProcess other([&] { return holdElsewhere(dir / name); });
        EXPECT_FALSE(other.holding()) << name;
    }
    // Held twice here: refused too.
    FileHold again;
    EXPECT_EQ(again.take(dir / "game.zip"), FileHold::kHeldElsewhere);

    // Another name is another upload; many of them cost one descriptor.
    std::vector<FileHold> many(40);
    for (std::size_t i = 0; i < many.size(); ++i) {
        const std::string name = dir / ("U" + std::to_string(i) + ".ZIP");
        writeFile(name, "PK");
        ASSERT_EQ(many[i].take(name), FileHold::kHeld) << name;
    }
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();
    for (std::size_t i = 0; i < 40; ++i) {
        FileHold extra;
        const std::string name = dir / ("X" + std::to_string(i) + ".ZIP");
        writeFile(name, "PK");
        ASSERT_EQ(extra.take(name), FileHold::kHeld);
        many.push_back(std::move(extra));
    }
    EXPECT_EQ(openDescriptors(), before);
    {
        OtherProcess other([&] { return holdElsewhere(dir / "U7.ZIP"); });
        EXPECT_FALSE(other.holding());
    }
    many.clear();
    {
        OtherProcess other([&] { return holdElsewhere(dir / "U7.ZIP"); });
        EXPECT_TRUE(other.holding());
    }

    // Moved away, the name stays held until released.
    ASSERT_EQ(std::rename(path.c_str(), (dir / "MOVED.ZIP").c_str()), 0);
    writeFile(path, "PK new upload of that name");
    {
        OtherProcess other([&] { return holdElsewhere(path); });
        EXPECT_FALSE(other.holding());
    }
    mine.release();
    OtherProcess other([&] { return holdElsewhere(path); });
    EXPECT_TRUE(other.holding());
}

// The descriptors in this process's table that name `directory`.
int descriptorsOf(const std::string& directory) {
    const std::filesystem::path wanted = std::filesystem::canonical(directory);
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
        if (!error && target == wanted) ++count;
    }
    return count;
}

// Before a child starts, the held directories leave the descriptor table (every child
// would otherwise drop them at its start, going through every lock on the directory),
// and the holds stay: refused to others, a forked copy included, until released; later
// holds and releases in that directory work as before.
TEST(FileHold, HoldsStayWhileTheirDirectoryIsKeptFromChildren) {
    TempDir dir;
    std::vector<FileHold> holds(5);
    for (std::size_t i = 0; i < holds.size(); ++i) {
        const std::string name = dir / ("P" + std::to_string(i) + ".ZIP");
        writeFile(name, "PK");
        ASSERT_EQ(holds[i].take(name), FileHold::kHeld) << name;
    }
    writeFile(dir / "LATER.ZIP", "PK");
    ASSERT_EQ(descriptorsOf(dir.path()), 1);
    ASSERT_EQ(runDirect({"true"}, {}), 0);
    EXPECT_EQ(descriptorsOf(dir.path()), 0);
    for (const char* name : {"P0.ZIP", "P4.ZIP"}) {
        OtherProcess other([&] { return holdElsewhere(dir / name); });
        EXPECT_FALSE(other.holding()) << name;
    }
    // Parked twice: nothing changes.
    parkHeldDirectories();
    {
        OtherProcess other([&] { return holdElsewhere(dir / "LATER.ZIP"); });
        EXPECT_TRUE(other.holding());
    }
    FileHold later;
    EXPECT_EQ(later.take(dir / "LATER.ZIP"), FileHold::kHeld);
    EXPECT_EQ(descriptorsOf(dir.path()), 1);
    ASSERT_EQ(runDirect({"true"}, {}), 0);
    holds[2].release();
    for (const auto& [name, free] : std::vector<std::pair<std::string, bool>>{
             {"P2.ZIP", true}, {"P3.ZIP", false}, {"LATER.ZIP", false}}) {
        const std::string path = dir / name;  // a structured binding is not captured
        OtherProcess other([&] { return holdElsewhere(path); });
        EXPECT_EQ(other.holding(), free) << name;
    }
    holds.clear();
    later.release();
    EXPECT_EQ(descriptorsOf(dir.path()), 0);
    OtherProcess other([&] { return holdElsewhere(dir / "P3.ZIP"); });
    EXPECT_TRUE(other.holding());
}

// Several runs reach for the same uploads at the same moment: no name is ever held by
// two of them, and a name taken by one is refused to the others without waiting.
TEST(FileHold, RunsThatComeAtTheSameMomentNeverBothHoldAName) {
    TempDir dir;
    constexpr int kNames = 40;
    constexpr int kRuns = 4;
    constexpr int kSteps[kRuns] = {1, 3, 7, 9};  // each a walk through all the names
    for (int i = 0; i < kNames; ++i) writeFile(dir / ("R" + std::to_string(i) + ".ZIP"), "PK");
    int start[2], report[2], done[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(done), 0);
    std::vector<pid_t> runs;
    for (int r = 0; r < kRuns; ++r) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            close(done[1]);
            char go;
            if (read(start[0], &go, 1) != 1) _exit(2);
            std::vector<FileHold> holds(kNames);
            std::string won(kNames, '-');
            for (int i = 0; i < kNames; ++i) {
                // Each run goes through the names in its own order.
                const int n = (i * kSteps[r] + r * 7) % kNames;
                if (holds[n].take(dir / ("R" + std::to_string(n) + ".ZIP")) == FileHold::kHeld)
                    won[n] = 'x';
            }
            if (write(report[1], won.data(), won.size()) != static_cast<ssize_t>(won.size()))
                _exit(2);
            // Held until every run has reported: the parent then closes its end of `done`.
            char end;
            [[maybe_unused]] ssize_t ignored = read(done[0], &end, 1);
            _exit(0);
        }
        runs.push_back(pid);
    }
    close(report[1]);
    close(start[0]);
    close(done[0]);
    EXPECT_EQ(write(start[1], "gggg", kRuns), kRuns);
    close(start[1]);
    std::vector<int> holders(kNames, 0);
    for (int r = 0; r < kRuns; ++r) {
        std::string won(kNames, ' ');
        std::size_t got = 0;
        while (got < won.size()) {
            const ssize_t n = read(report[0], won.data() + got, won.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(got, won.size());
        for (int i = 0; i < kNames; ++i) holders[i] += won[i] == 'x';
    }
    close(done[1]);
    for (pid_t pid : runs) waitpid(pid, nullptr, 0);
    close(report[0]);
    int taken = 0;
    for (int i = 0; i < kNames; ++i) {
        EXPECT_LE(holders[i], 1) << "R" << i << ".ZIP";
        taken += holders[i];
    }
    // A name both runs stepped back from five times may stay untaken this once; never
    // more than a few.
    EXPECT_GE(taken, kNames - 4);
}

// Letting go of a set's holds at once frees exactly those names, also where the same
// directory keeps other holds, and later holds there work as before.
TEST(FileHold, ReleasingASetsHoldsAtOnceFreesExactlyThose) {
    TempDir one, two;
    std::vector<FileHold> set;
    FileHold kept;
    for (int i = 0; i < 6; ++i) {
        for (TempDir* dir : {&one, &two}) {
            const std::string name = *dir / ("S" + std::to_string(i) + ".ZIP");
            writeFile(name, "PK");
            set.emplace_back();
            ASSERT_EQ(set.back().take(name), FileHold::kHeld) << name;
        }
    }
    writeFile(two / "KEPT.ZIP", "PK");
    ASSERT_EQ(kept.take(two / "KEPT.ZIP"), FileHold::kHeld);
    ASSERT_EQ(runDirect({"true"}, {}), 0);  // parked meanwhile
    FileHold::releaseAll(set);
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(descriptorsOf(one.path()), 0);
    for (const std::string& path : {one / "S0.ZIP", one / "S5.ZIP", two / "S3.ZIP"}) {
        OtherProcess other([&] { return holdElsewhere(path); });
        EXPECT_TRUE(other.holding()) << path;
    }
    {
        OtherProcess other([&] { return holdElsewhere(two / "KEPT.ZIP"); });
        EXPECT_FALSE(other.holding());
    }
    FileHold again;
    EXPECT_EQ(again.take(one / "S2.ZIP"), FileHold::kHeld);
    kept.release();
    EXPECT_EQ(descriptorsOf(two.path()), 0);
}

// A file that one of our programs has open for writing is not taken.
TEST(FileHold, AFileBeingWrittenIsNotTaken) {
    TempDir dir;
    writeFile(dir / "BUSY.ZIP", "PK");
    OtherProcess writer([&] { return openFile(dir / "BUSY.ZIP", "ab", Share::DenyNone); });
    ASSERT_TRUE(writer.holding());
    FileHold busy;
    EXPECT_EQ(busy.take(dir / "BUSY.ZIP"), FileHold::kHeldElsewhere);
    writer.finish();
    EXPECT_EQ(busy.take(dir / "BUSY.ZIP"), FileHold::kHeld);
}

// Only a regular file is held. A pipe is never opened (the open would wait for a writer,
// and the test with it), a link is not followed; a read-only file is held like any.
TEST(FileHold, TakesOnlyRegularFiles) {
    TempDir dir;
    writeFile(dir / "outside.txt", "private");
    writeFile(dir / "LOCKED.ZIP", "PK");
    chmod((dir / "LOCKED.ZIP").c_str(), 0444);
    ASSERT_EQ(mkfifo((dir / "PIPE.ZIP").c_str(), 0666), 0);
    ASSERT_EQ(symlink((dir / "outside.txt").c_str(), (dir / "LINK.ZIP").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "DANGLING.ZIP").c_str()), 0);
    mkdir((dir / "SUB.ZIP").c_str(), 0777);
    struct Case {
        const char* name;
        FileHold::Status status;
    } cases[] = {
        {"PIPE.ZIP", FileHold::kNotRegular},     {"LINK.ZIP", FileHold::kNotRegular},
        {"DANGLING.ZIP", FileHold::kNotRegular}, {"SUB.ZIP", FileHold::kNotRegular},
        {"MISSING.ZIP", FileHold::kMissing},     {"LOCKED.ZIP", FileHold::kHeld},
    };
    for (const Case& c : cases) {
        FileHold hold;
        EXPECT_EQ(hold.take(dir / c.name), c.status) << c.name;
        EXPECT_EQ(hold.held(), c.status == FileHold::kHeld) << c.name;
    }
}

TEST(RangeLock, WaitsThenTimesOutOrSucceedsWhenReleasedInTime) {
    TempDir dir;
    std::string path = dir / "main.dat";
    writeFile(path, "DB02....");
    OtherProcess other([&]() -> FILE* {
        FILE* f = openFile(path, "rb+", Share::DenyNone);
        if (f && lockRange(f, 0, 4, 0) != 0) return nullptr;
        return f;
    });
    ASSERT_TRUE(other.holding());
    FILE* mine = openFile(path, "rb+", Share::DenyNone);
    ASSERT_NE(mine, nullptr);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lockRange(mine, 0, 4, 300), -1);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    // Bytes beyond the locked range are free.
    EXPECT_EQ(lockRange(mine, 4, 4, 0), 0);
    EXPECT_EQ(unlockRange(mine, 4, 4), 0);

    // Released while we wait: the wait ends with the lock.
    pid_t releaser = fork();
    if (releaser == 0) {
        usleep(200 * 1000);
        other.finish();
        _exit(0);
    }
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(lockRange(mine, 0, 4, 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    waitpid(releaser, nullptr, 0);
    other.reap();
    EXPECT_EQ(unlockRange(mine, 0, 4), 0);
    fclose(mine);
}

TEST(OpenFile, ModesBehaveAsTheCRuntime) {
    TempDir dir;
    std::string path = dir / "f.bin";
    EXPECT_EQ(openFile(path, "rb", Share::DenyNone), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(openFile(path, "q", Share::DenyNone), nullptr);
    EXPECT_EQ(errno, EINVAL);

    FILE* f = openFile(path, "wb", Share::Exclusive);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(streamDescriptor(f), 0);
    fputs("one\n", f);
    fclose(f);
    f = openFile(path, "ab", Share::DenyNone);
    ASSERT_NE(f, nullptr);
    fputs("two", f);
    fclose(f);
    EXPECT_EQ(readFile(path), "one\ntwo");

    f = openFile(path, "rb+", Share::DenyNone);
    ASSERT_NE(f, nullptr);
    fputs("ONE", f);
    fclose(f);
    EXPECT_EQ(readFile(path), "ONE\ntwo");

    f = openFile(path, "a+b", Share::DenyNone);
    ASSERT_NE(f, nullptr);
    fputs("!", f);
    rewind(f);
    char buffer[16] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, f), 8u);
    EXPECT_STREQ(buffer, "ONE\ntwo!");
    fclose(f);

    f = openFile(path, "wb+", Share::DenyNone);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(readFile(path), "");
}

TEST(OpenFile, UpperCasePathOpensLowerCaseFile) {
    TempDir dir;
    mkdir((dir / "work").c_str(), 0777);
    writeFile(dir / "work/upload.zip", "PK");
    FILE* f = openFile(dir / "WORK/UPLOAD.ZIP", "rb", Share::DenyWrite);
    ASSERT_NE(f, nullptr);
    char buffer[4] = {};
    EXPECT_EQ(fread(buffer, 1, 3, f), 2u);
    EXPECT_STREQ(buffer, "PK");
    fclose(f);
    // Writing a case variant of an existing file reaches that file, never a twin.
    f = openFile(dir / "WORK/UPLOAD.ZIP", "wb", Share::DenyNone);
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    fclose(f);
    EXPECT_EQ(readFile(dir / "work/upload.zip"), "new");
    EXPECT_EQ(access((dir / "work/UPLOAD.ZIP").c_str(), F_OK), -1);
    // A new file in an existing directory keeps its own name.
    f = openFile(dir / "WORK/NEW.TXT", "wt", Share::DenyNone);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(access((dir / "work/NEW.TXT").c_str(), F_OK), 0);
}

// A file of the node's own work tree is read without sharing locks, so nobody sees it
// open; reads go on where the last ended, a read at an offset leaves that place alone,
// and a link is never followed.
TEST(WorkFileReader, ReadsInOrderWithoutLocksAndNeverThroughALink) {
    TempDir dir;
    writeFile(dir / "MEMBER.TXT", "0123456789");
    WorkFileReader file;
    ASSERT_TRUE(file.open(dir / "MEMBER.TXT"));
    EXPECT_FALSE(isOpenElsewhere(dir / "MEMBER.TXT"));
    std::uint8_t bytes[16] = {};
    ASSERT_EQ(file.read(bytes, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "0123");
    ASSERT_EQ(file.readAt(8, bytes, sizeof bytes), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 2), "89");
    ASSERT_EQ(file.read(bytes, sizeof bytes), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 6), "456789");
    EXPECT_EQ(file.read(bytes, sizeof bytes), 0);
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.read(bytes, 1), -1);

    ASSERT_EQ(symlink((dir / "MEMBER.TXT").c_str(), (dir / "LINK.TXT").c_str()), 0);
    EXPECT_FALSE(file.open(dir / "LINK.TXT"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(file.open(dir / "MISSING.TXT"));
    EXPECT_EQ(errno, ENOENT);
}

// A binary file read under deny-write or exclusive sharing keeps its own place and what
// it has read: it reads, seeks and tells exactly as a plain C stream over the same bytes,
// also across the blocks it keeps and past the end.
TEST(ReadStream, ReadsSeeksAndTellsAsAPlainStream) {
    TempDir dir;
    std::string bytes(700 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
    writeFile(dir / "DATA.BIN", bytes);
    for (const Share share : {Share::DenyWrite, Share::Exclusive}) {
        FILE* ours = openFile(dir / "DATA.BIN", "rb", share);
        FILE* plain = std::fopen((dir / "DATA.BIN").c_str(), "rb");
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(plain, nullptr);
        const struct {
            char op;  // r: read `n`; s/c/e: seek from the start / here / the end; g: getc
            long n;
        } steps[] = {
            {'r', 16},    {'s', 0},     {'r', 5000},   {'r', 300000}, {'c', -250000},
            {'r', 9000},  {'g', 0},     {'e', -2},     {'r', 10},     {'r', 10},
            {'g', 0},     {'s', 40000}, {'r', 1},      {'c', 0},      {'e', 100},
            {'r', 4},     {'s', 0},     {'r', 800000}, {'s', 65536},  {'r', 70000},
            {'s', 16383}, {'r', 3},     {'c', -3},     {'r', 262144}, {'r', 262144},
        };
        int step = 0;
        for (const auto& s : steps) {
            SCOPED_TRACE(testing::Message() << "step " << step++ << " " << s.op << s.n);
            if (s.op == 'r') {
                std::string a(static_cast<std::size_t>(s.n), '\0'), b = a;
                const std::size_t gotA = std::fread(a.data(), 1, a.size(), ours);
                const std::size_t gotB = std::fread(b.data(), 1, b.size(), plain);
                ASSERT_EQ(gotA, gotB);
                EXPECT_TRUE(a == b);
                EXPECT_EQ(std::feof(ours) != 0, std::feof(plain) != 0);
            } else if (s.op == 'g') {
                EXPECT_EQ(std::fgetc(ours), std::fgetc(plain));
            } else {
                const int whence = s.op == 's' ? SEEK_SET : s.op == 'c' ? SEEK_CUR : SEEK_END;
                EXPECT_EQ(fseeko(ours, s.n, whence), fseeko(plain, s.n, whence));
            }
            EXPECT_EQ(ftello(ours), ftello(plain));
        }
        EXPECT_NE(fseeko(ours, -1, SEEK_SET), 0);
        EXPECT_GE(streamDescriptor(ours), 0);
        std::int64_t size = 0, mtime = 0;
        EXPECT_TRUE(streamStatus(ours, size, mtime));
        EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(std::fputc('x', ours), EOF);  // opened for reading only
        std::fclose(ours);
        std::fclose(plain);
    }
}

// The read system calls this process has made so far.
long readCalls() {
    FILE* io = std::fopen("/proc/self/io", "r");
    long value = -1;
    char key[32];
    long number = 0;
    while (io != nullptr && std::fscanf(io, "%31s %ld", key, &number) == 2) {
        if (std::string(key) == "syscr:") value = number;
    }
    if (io != nullptr) std::fclose(io);
    return value;
}

// A small file held for reading is read from the disk once: going back over it, asking
// where the stream is and reading to its end again take no further read of the file
// beyond the one that finds the end.
TEST(ReadStream, BytesReadOnceAreNotReadAgain) {
    TempDir dir;
    writeFile(dir / "UP.ZIP", std::string(600, 'z'));
    FILE* f = openFile(dir / "UP.ZIP", "rb", Share::Exclusive);
    ASSERT_NE(f, nullptr);
    const long first = readCalls();
    const long counting = readCalls() - first;
    const long before = readCalls();
    char buffer[700];
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(fseeko(f, 0, SEEK_SET), 0);
        EXPECT_EQ(std::fread(buffer, 1, 16, f), 16u);
        EXPECT_EQ(ftello(f), 16);
        ASSERT_EQ(fseeko(f, 590, SEEK_SET), 0);
        EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 10u);
        EXPECT_EQ(ftello(f), 600);
    }
    const long reads = readCalls() - before - counting;
    // The first block, and a look past its end on each pass (the file might have grown).
    EXPECT_LE(reads, 4);
    std::fclose(f);
}

std::string readTextStream(FILE* f) {
    std::string text;
    char buffer[7];  // small, so that CR LF pairs fall across reads
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

TEST(TextStream, WritesCrLfAndReadsBothLineEnds) {
    TempDir dir;
    std::string path = dir / "log.txt";
    FILE* f = openFile(path, "wt", Share::DenyWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_LT(streamDescriptor(f), 0);
    fprintf(f, "line %d\n\nend", 1);
    fclose(f);
    EXPECT_EQ(readFile(path), "line 1\r\n\r\nend");

    struct Case {
        std::string raw;
        std::string text;
    };
    // Lines long enough that a CR LF pair or the final Ctrl-Z straddles the reader's
    // internal buffer.
    const std::string longLine(8191, 'x');
    const Case cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\nb\n", "a\nb\n"},
        {"a\r\nb\x1a", "a\nb"},  // end-of-file mark dropped
        {"a\x1a"
         "b\r\n",
         "a\x1a"
         "b\n"},               // one inside the text is kept
        {"a\rb\r", "a\rb\r"},  // a lone CR is data
        {"abcde\r\n\r\n\r\nxyz\r\n", "abcde\n\n\nxyz\n"},
        {"", ""},
        {longLine + "\r\n" + longLine + "\r\n", longLine + "\n" + longLine + "\n"},
        {longLine + "y\x1a", longLine + "y"},
        {longLine + "\r", longLine + "\r"},
    };
    for (const Case& c : cases) {
        writeFile(path, c.raw);
        f = openFile(path, "rt", Share::DenyNone);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(readTextStream(f) == c.text) << c.raw.substr(0, 40);
        fclose(f);
    }
}

TEST(TextStream, RewoundLogReadsBackAndSeeksToEnd) {
    TempDir dir;
    std::string path = dir / "run.log";
    FILE* f = openFile(path, "wt+", Share::Exclusive);
    ASSERT_NE(f, nullptr);
    fputs("first\nsecond\n", f);
    rewind(f);
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "first\n");
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "second\n");
    EXPECT_EQ(fgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(ftell(f), 15);
    fputs("third\n", f);
    fclose(f);
    EXPECT_EQ(readFile(path), "first\r\nsecond\r\nthird\r\n");
}

TEST(TextStream, AppendingPutsTextBeforeTheEndMark) {
    TempDir dir;
    std::string path = dir / "download.txt";
    writeFile(path, "old\r\n\x1a");
    FILE* f = openFile(path, "at", Share::DenyWrite);
    ASSERT_NE(f, nullptr);
    fputs("new\n", f);
    fclose(f);
    EXPECT_EQ(readFile(path), "old\r\nnew\r\n");
}

}  // namespace
}  // namespace krv::platform
