// Helpers shared by the tests: temporary directories, small files, running programs.
#pragma once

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

// The path of a built program in build/bin.
std::string binPath(const std::string& program);

}  // namespace krv::test
