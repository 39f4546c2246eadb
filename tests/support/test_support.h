// Helpers shared by the tests: temporary directories, small files, running programs.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace krv::test {

// A fresh directory under $TMPDIR, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }  // with a trailing '/'
    std::string operator/(const std::string& name) const { return path_ + name; }

  private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);  // "" when missing

struct RunResult {
    int exitCode = -1;  // 0..255, or -1 when not started / killed
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs argv (argv[0] searched on PATH, or a path) with standard input from /dev/null,
// in `directory` when given, with extra "NAME=VALUE" environment entries.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& directory = "",
                     const std::vector<std::string>& env = {});

// Another process that opens a file, reports whether that worked, and keeps it open until
// told to close it (sharing modes and locks are only real between processes).
class OtherProcess {
  public:
    // `hold` runs in the child and returns the stream it keeps (nullptr = failed).
    explicit OtherProcess(const std::function<FILE*()>& hold);
    ~OtherProcess();
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    bool holding() const { return holding_; }
    // Closes the file in the other process and waits for it to end.
    void finish();
    // After finish() ran in a forked copy of this object: collect the ended process.
    void reap();
    // Ends the other process at once, its files still open.
    void kill();

  private:
    int pid_ = -1;
    int up_ = -1;
    int down_ = -1;
    bool holding_ = false;
};

// A small file system of its own (tmpfs) mounted on an existing directory, to show what
// happens when a disk fills up. Mounting needs privileges: mounted() says whether it
// worked, so that a test can skip. Unmounted (and its contents gone) on destruction.
class SmallDisk {
  public:
    SmallDisk(const std::string& directory, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    // Gives it a new size (the contents stay). false when that failed.
    bool resize(std::size_t bytes);
    // Fills what is left with a file of the given name inside it.
    void fill(const std::string& name = ".filler");

  private:
    std::string directory_;
    bool mounted_ = false;
};

// The path of a built program in build/bin.
std::string binPath(const std::string& program);

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A board's directory of its own, /tmp/<prefix>XXXXXX with a trailing '/', "" when it
// could not be made. Paths in the configuration hold 30 characters, so it stays short
// (and out of $TMPDIR, which may be long).
std::string shortBoardDir(const std::string& prefix);

// Copies of built programs, with the message file KRVSM.HLP beside them, into `binDir`
// (made when missing). A program keeps its process data file beside it: each test runs
// copies of its own.
void installPrograms(const std::string& binDir, const std::vector<std::string>& programs);

// krvcfg on the configuration `cfg` with these arguments, run in `directory`.
RunResult runKrvcfg(const std::string& cfg, std::vector<std::string> args,
                    const std::string& directory);

// The names in a directory, sorted.
std::vector<std::string> filesIn(const std::string& directory);

// No unpack directory or temporary archive ('$' names) is left anywhere below `dir`; with
// `workFiles` no work file (".krv") either.
void expectNoWorkLeft(const std::string& dir, bool workFiles);

// The member rows of an archiver's listing: the lines between its first and second rule
// (the lines that start with `rule`).
std::vector<std::string> listingRows(const std::string& listing, const std::string& rule);
// The member rows of an "arc l" or "arc v" listing: the lines after its rule, without the
// indented lines and the totals.
std::vector<std::string> arcListingRows(const std::string& listing);

// A process's state letter from /proc ('Z' a zombie), or 0 when it is gone.
char processState(pid_t pid);
// Whether the process is gone (or a zombie) within `ms` milliseconds.
bool goneWithin(pid_t pid, int ms);

}  // namespace krv::test
