/*
 * Gives the tests throwaway directories, whole-file reading and writing, child processes and a
 * small disk that can be filled. Commands go through runProgram, which collects a child's output
 * in unlinked temporary files and returns it with the exit code. OtherProcess forks a child and
 * talks to it in single bytes over two pipes, so its constructor returns only once the child has
 * tried to open its file. Destructors release the temporary directories, the forked child and the
 * mount, but a directory from shortBoardDir is left to the caller.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace krv::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/krvtest.XXXXXX";
    // mkdtemp writes the final name over the six X characters in place, so the slash can be added
    // only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl + "/";
}

TempDir::~TempDir() {
    // The error_code forms keep the file system calls from throwing out of a destructor.
    std::error_code ec;
    // Test files may have been made read-only; give the owner write access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Access is added before the iterator steps on, so a directory that was closed to its
        // owner can then be entered.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // For a missing or empty file this inserts nothing, and str() still returns "".
    s << in.rdbuf();
    return s.str();
}

namespace {
std::string drain(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}
}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& directory,
                     const std::vector<std::string>& env) {
    RunResult result;
    // Output goes to temporary files, so a child that writes a lot never blocks on a pipe.
    char outName[] = "/tmp/krvout.XXXXXX";
    char errName[] = "/tmp/krverr.XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    // With the names gone at once, the files live only as long as their descriptors and nothing is
    // left in /tmp.
    unlink(outName);
    unlink(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (const auto& extra : env) {
        // The key keeps its '=', so replacing "TMP=" does not also remove "TMPDIR=".
        auto eq = extra.find('=');
        std::string key = extra.substr(0, eq + 1);
        std::erase_if(envStore, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
        envStore.push_back(extra);
    }
    // Pointers are taken only when envStore is complete, because a growing vector moves its
    // strings.
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        int status = 0;
        // A signal can interrupt waitpid, so the wait is repeated.
        while (waitpid(pid, &status, 0) < 0) {
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The child wrote through duplicates that share this file offset, which now stands at the end;
    // without the rewind nothing would be read.
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    result.out = drain(outFd);
    result.err = drain(errFd);
    close(outFd);
    close(errFd);
    return result;
}

OtherProcess::OtherProcess(const std::function<FILE*()>& hold) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) ADD_FAILURE() << "pipe";
    pid_ = fork();
    if (pid_ == 0) {
        close(up[0]);
        close(down[1]);
        FILE* stream = hold();
        char answer = stream ? 'y' : 'n';
        (void)!write(up[1], &answer, 1);
        // The value of the byte does not matter. The read also returns when the last write end of
        // the pipe is closed.
        char command;
        (void)!read(down[0], &command, 1);  // wait for "close"
        if (stream) fclose(stream);
        (void)!write(up[1], "c", 1);
        // _exit skips the exit handlers and stream buffers inherited from the test program, which
        // belong to the parent.
        _exit(0);
    }
    // Once the parent's copy is closed, a child that dies early ends the read below instead of
    // blocking it; answer then stays 0 and holding_ false.
    close(up[1]);
    close(down[0]);
    up_ = up[0];
    down_ = down[1];
    char answer = 0;
    (void)!read(up_, &answer, 1);
    holding_ = answer == 'y';
}

OtherProcess::~OtherProcess() {
    finish();
    close(up_);
}

void OtherProcess::finish() {
    // pid_ is -1 after finish(), reap() or kill(), so the destructor can call this again without
    // harm to closed descriptors.
    if (pid_ <= 0) return;
    (void)!write(down_, "x", 1);
    close(down_);
    // The byte arrives after the child's fclose. In a forked copy of this object waitpid cannot
    // wait for the child, so this read is what shows that the file is closed.
    char ack;
    (void)!read(up_, &ack, 1);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Sends no command: the child must already have been told to end, or this wait does not return.
void OtherProcess::reap() {
    waitpid(pid_, nullptr, 0);
    close(down_);
    pid_ = -1;
}

// SIGKILL cannot be caught, so the child never reaches its fclose and data still in the stream's
// buffer is lost.
void OtherProcess::kill() {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(down_);
    pid_ = -1;
}

SmallDisk::SmallDisk(const std::string& directory, std::size_t bytes) : directory_(directory) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH lets the unmount succeed even while files on the disk are open.
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

bool SmallDisk::resize(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    return mounted_ &&
           ::mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

// Call this only when mounted() is true, since the loops run until the file system holding the
// path refuses a write.
void SmallDisk::fill(const std::string& name) {
    const std::string path = directory_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last partial block, byte by byte.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
}

std::string binPath(const std::string& program) {
    return std::string(KRV_BIN_DIR) + "/" + program;
}

std::string shortBoardDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    return tmpl + "/";
}

// copy_file throws when its target exists, so binDir must not already hold these programs.
void installPrograms(const std::string& binDir, const std::vector<std::string>& programs) {
    std::filesystem::create_directories(binDir);
    for (const std::string& program : programs)
        std::filesystem::copy_file(binPath(program), binDir + "/" + program);
    std::filesystem::copy_file(binPath("KRVSM.HLP"), binDir + "/KRVSM.HLP");
}

RunResult runKrvcfg(const std::string& cfg, std::vector<std::string> args,
                    const std::string& directory) {
    // Both inserts go to the front, so the program, added last, comes before cfg and the
    // arguments.
    args.insert(args.begin(), cfg);
    args.insert(args.begin(), binPath("krvcfg"));
    return runProgram(args, directory);
}

std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(directory))
        names.push_back(e.path().filename());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void expectNoWorkLeft(const std::string& dir, bool workFiles) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename();
        EXPECT_FALSE(name.starts_with("$")) << e.path();
        if (workFiles) {
            EXPECT_FALSE(name.ends_with(".krv")) << e.path();
        }
    }
}

std::vector<std::string> listingRows(const std::string& listing, const std::string& rule) {
    std::vector<std::string> rows;
    std::istringstream in(listing);
    std::string line;
    int rules = 0;
    while (std::getline(in, line)) {
        if (line.rfind(rule, 0) == 0) {
            ++rules;
            continue;
        }
        // With the lines head, rule, a, b, rule, total, only a and b are seen while the count is
        // 1.
        if (rules == 1) rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> arcListingRows(const std::string& listing) {
    std::vector<std::string> rows;
    std::istringstream in(listing);
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("====", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("    ", 0) == 0 || line.rfind("Total", 0) == 0) continue;
        rows.push_back(line);
    }
    return rows;
}

char processState(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself contain ')', so the last one is
    // searched; the state follows it after one blank.
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool goneWithin(pid_t pid, int ms) {
    // Looks every 20 ms and at least once: with ms = 50 it checks at 0, 20 and 40.
    for (int waited = 0; waited <= ms; waited += 20) {
        const char state = processState(pid);
        if (state == 0 || state == 'Z') return true;
        usleep(20000);
    }
    return false;
}

}  // namespace krv::test
