#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace krv::platform {
namespace {

int statusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

int waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return statusOf(status);
}

// Where programs named without a directory were found along the search path, so that
// the search is not repeated, one failed start per directory, for every child. Kept
// only while every directory of the search path is absolute: then the answer does not
// depend on the directory a child starts in. A program that no longer starts from
// where it was found is searched for again.
struct ProgramPaths {
    std::string searchPath;
    std::unordered_map<std::string, std::string> found;
};

ProgramPaths& programPaths() {
    static ProgramPaths paths;
    return paths;
}

// The first executable regular file called `name` along the search path; "" when there
// is none or the search path has a relative directory.
std::string searchProgram(const std::string& name) {
    const char* env = std::getenv("PATH");
    const std::string searchPath = env ? env : "/bin:/usr/bin";
    ProgramPaths& paths = programPaths();
    if (paths.searchPath != searchPath) {
        paths.searchPath = searchPath;
        paths.found.clear();
    }
    if (auto it = paths.found.find(name); it != paths.found.end()) return it->second;
    std::vector<std::string> dirs;
    for (std::size_t start = 0;;) {
        std::size_t colon = searchPath.find(':', start);
        std::string dir = searchPath.substr(
            start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty() || dir[0] != '/') return {};
        dirs.push_back(dir);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    for (const std::string& dir : dirs) {
        std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            paths.found[name] = candidate;
            return candidate;
        }
    }
    return {};
}

// Everything still in the pipe, without waiting for writers that outlive the child.
void drainPipe(int fd, const std::function<void(std::string_view)>& onOutput) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

// Hands the child's output on piece by piece as it arrives, until the pipe ends, and
// returns the child's status. A program the child left running in the background may
// keep the pipe open; once the child itself has ended, what is in the pipe is
// delivered and the run is over.
int deliverOutputAndWait(pid_t pid, int fd, const std::function<void(std::string_view)>& onOutput) {
    char buffer[16384];
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        int result = poll(&ready, 1, 100);
        if (result < 0 && errno != EINTR) break;
        if (result > 0) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // every writer has closed the pipe
        }
        if (result == 0) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                drainPipe(fd, onOutput);
                return statusOf(status);
            }
        }
    }
    return waitForChild(pid);
}

// Starts `words` as they stand (a program word and its arguments) and waits.
int spawnAndWait(const std::vector<std::string>& words, const ChildOptions& options) {
    if (words.empty() || words[0].empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    bool capture = static_cast<bool>(options.onOutput);
    if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.nullInput) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    if (!options.directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    }
    // The child starts with default signal handling and nothing blocked, whatever the
    // screen code has set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int started = -1;
    if (words[0].find('/') == std::string::npos) {
        if (std::string program = searchProgram(words[0]); !program.empty()) {
            started =
                posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
            if (started != 0) programPaths().found.erase(words[0]);
        }
    }
    if (started != 0) {
        started = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (capture) close(pipeFds[1]);
    if (started != 0) {
        if (capture) close(pipeFds[0]);
        return -1;
    }
    if (!capture) return waitForChild(pid);
    int status = deliverOutputAndWait(pid, pipeFds[0], options.onOutput);
    close(pipeFds[0]);
    return status;
}

}  // namespace

int runDirect(const std::vector<std::string>& argv, const ChildOptions& options) {
    std::vector<std::string> words;
    for (const std::string& word : argv) {
        if (!word.empty()) words.push_back(word);
    }
    return spawnAndWait(words, options);
}

int runThroughShell(const std::string& line, const ChildOptions& options) {
    const char* comspec = std::getenv("COMSPEC");
    std::string interpreter = comspec && *comspec ? comspec : "/bin/sh";
    return spawnAndWait({interpreter, "-c", line}, options);
}

std::string shellQuote(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace krv::platform
