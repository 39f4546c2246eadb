// Helpers shared by the tests: temporary directories, small files, running programs.
#pragma once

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

}  // namespace krv::test
