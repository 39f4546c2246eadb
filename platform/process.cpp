#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file.h"
#include "platform/system.h"

extern char** environ;

namespace krv::platform {
namespace {

int statusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// How long output is still read after the child has ended: what it wrote is in the
// pipe by then; only a program it left behind can keep the pipe filling.
constexpr int kGraceMs = 250;
// How long an asked-to-end child gets before it is killed.
constexpr int kTerminateMs = 2000;
// Without a process descriptor to wait on, how often the child is looked at.
constexpr int kLookMs = 20;
constexpr std::size_t kChildStack = 64 * 1024;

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

std::string currentSearchPath() {
    const char* env = std::getenv("PATH");
    return env ? env : "/bin:/usr/bin";
}

std::vector<std::string> searchDirectories(const std::string& searchPath) {
    std::vector<std::string> dirs;
    for (std::size_t start = 0;;) {
        std::size_t colon = searchPath.find(':', start);
        std::string dir = searchPath.substr(
            start, colon == std::string::npos ? std::string::npos : colon - start);
        dirs.push_back(dir.empty() ? std::string(".") : dir);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return dirs;
}

// The first executable regular file called `name` along the search path; "" when there
// is none or the search path has a relative directory.
std::string searchProgram(const std::string& name) {
    const std::string searchPath = currentSearchPath();
    ProgramPaths& paths = programPaths();
    if (paths.searchPath != searchPath) {
        paths.searchPath = searchPath;
        paths.found.clear();
    }
    if (auto it = paths.found.find(name); it != paths.found.end()) return it->second;
    const std::vector<std::string> dirs = searchDirectories(searchPath);
    for (const std::string& dir : dirs) {
        if (dir[0] != '/') return {};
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

// The paths a program word may be started from, in order: a word with a '/' as it
// stands; else where it was found before, then every directory of the search path
// (relative ones counting from where the child starts).
std::vector<std::string> programCandidates(const std::string& word, bool& firstIsRemembered) {
    firstIsRemembered = false;
    if (word.find('/') != std::string::npos) return {word};
    std::vector<std::string> candidates;
    if (std::string program = searchProgram(word); !program.empty()) {
        candidates.push_back(program);
        firstIsRemembered = true;
    }
    for (const std::string& dir : searchDirectories(currentSearchPath()))
        candidates.push_back(dir.back() == '/' ? dir + word : dir + "/" + word);
    return candidates;
}

// What the child needs between the clone and the program's start. The parent waits
// (CLONE_VFORK) until the child has started the program or given up, so the child
// reads and writes this in the parent's memory; it calls nothing but system calls.
struct ChildStart {
    char* const* candidates = nullptr;  // NULL-terminated
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* directory = nullptr;  // nullptr: ours
    int outputFd = -1;                // -1: inherited
    bool nullInput = true;
    bool ownSession = true;
    int terminalFd = -1;  // >= 0: a group of its own, made the terminal's foreground
    pid_t parentGroup = 0;
    pid_t parent = 0;
    int error = 0;  // why the start failed (0: started)
    int tried = 0;  // the candidate that started (or was tried last)
};

// The kernel's own form of a signal action, all zero: default handling, no flags, an
// empty mask (its fields are word-sized on every 64-bit system we build for).
struct KernelAction {
    unsigned long words[4] = {0, 0, 0, 0};
};
constexpr unsigned long kKernelMaskBytes = 8;

// Runs on its own small stack in the parent's memory: no instrumentation that could
// write outside it, and only plain system calls.
__attribute__((no_sanitize_address)) int childMain(void* arg) {
    ChildStart& c = *static_cast<ChildStart*>(arg);
    // Default handling for every signal, whatever the parent set up for itself; the
    // mask the parent blocked everything with is lifted last.
    const KernelAction standard;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            syscall(SYS_rt_sigaction, sig, &standard, nullptr, kKernelMaskBytes);
    }
    // The child ends with its parent, even when the parent is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != c.parent) _exit(127);
    // A session of its own: no terminal of ours to read from or stop on, and a process
    // group that can be ended as a whole.
    if (c.ownSession && setsid() < 0) {
        c.error = errno;
        _exit(127);
    }
    if (c.terminalFd >= 0 && setpgid(0, 0) == 0) {
        // Every signal is still blocked here, so taking the terminal cannot stop us.
        const pid_t self = getpid();
        if (ioctl(c.terminalFd, TIOCSPGRP, &self) != 0) setpgid(0, c.parentGroup);
    }
    if (c.directory && chdir(c.directory) != 0) {
        c.error = errno;
        _exit(127);
    }
    if (c.nullInput) {
        int fd = open("/dev/null", O_RDONLY);
        if (fd < 0 || (fd != 0 && dup2(fd, 0) < 0)) {
            c.error = errno;
            _exit(127);
        }
        if (fd != 0) close(fd);
    }
    if (c.outputFd >= 0 && (dup2(c.outputFd, 1) < 0 || dup2(c.outputFd, 2) < 0)) {
        c.error = errno;
        _exit(127);
    }
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelMaskBytes);
    int error = ENOENT;
    for (int i = 0; c.candidates[i]; ++i) {
        c.tried = i;
        execve(c.candidates[i], c.argv, c.envp);
        error = errno;
        if (errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ENOEXEC) break;
    }
    c.error = error;
    _exit(127);
}

// Starts the child; its pid, or -1 when the program could not be started.
pid_t startChild(ChildStart& start) {
    // The child never gets the directories of the upload holds (see there).
    parkHeldDirectories();
    // One stack for every child, made once: the parent waits while the child runs on it
    // up to its exec, and a fresh zeroed one each time costs page faults per child.
    static char* const stack = new char[kChildStack];
    start.parent = getpid();
    // Nothing is delivered to the child before it has put default handling in place.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t pid =
        clone(childMain, stack + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return -1;
    if (start.error != 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

// true once the child has ended (it stays unreaped, so that its pid, and the group it
// leads, cannot be taken by another process meanwhile).
bool childEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// What /proc tells of a process: its state letter (0 when it is gone) and group.
struct ProcessInfo {
    char state = 0;
    pid_t group = 0;
};

ProcessInfo processInfo(pid_t pid) {
    ProcessInfo info;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return info;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return info;
    buffer[n] = 0;
    // "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ')'.
    const char* end = std::strrchr(buffer, ')');
    long parent = 0, group = 0;
    char state = 0;
    if (end == nullptr || std::sscanf(end + 1, " %c %ld %ld", &state, &parent, &group) != 3)
        return info;
    info.state = state;
    info.group = static_cast<pid_t>(group);
    return info;
}

// The children of a process, those of each of its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return children;
    while (const dirent* task = readdir(dir)) {
        if (task->d_name[0] == '.') continue;
        const std::string list = tasks + "/" + task->d_name + "/children";
        const int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string text;
        char buffer[1024];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        for (const char* at = text.c_str(); *at;) {
            char* next = nullptr;
            const long child = std::strtol(at, &next, 10);
            if (next == at) break;
            children.push_back(static_cast<pid_t>(child));
            at = next;
        }
    }
    closedir(dir);
    return children;
}

// A job stopped by the keyboard (Ctrl+Z) goes on: it holds the terminal, and nothing
// could bring it back to the foreground later. The stop may be the child's or that of a
// program it runs in its group (an editor started by a script); the jobs a shell runs
// in groups of their own are the shell's to manage.
void continueIfStopped(pid_t pid) {
    constexpr std::size_t kMostLookedAt = 256;
    std::vector<pid_t> pending{pid};
    for (std::size_t looked = 0; !pending.empty() && looked < kMostLookedAt; ++looked) {
        const pid_t at = pending.back();
        pending.pop_back();
        const ProcessInfo info = processInfo(at);
        if (info.group != pid) continue;
        if (info.state == 'T') {
            kill(-pid, SIGCONT);
            return;
        }
        for (pid_t child : childrenOf(at)) pending.push_back(child);
    }
}

// The terminal of which we are the foreground job (standard input first), or -1.
int foregroundTerminal() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (isatty(fd) == 1 && tcgetpgrp(fd) == getpgrp()) return fd;
    }
    return -1;
}

// The terminal back to our group once the child's job is over; as a background job
// meanwhile, we would be stopped for asking, so the stop signal is held off.
void takeTerminalBack(int fd) {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(fd, getpgrp());
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return statusOf(status);
}

// Waits up to `ms` for the child to end, whatever the stop flag says.
bool awaitEnd(pid_t pid, int pidfd, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!childEnded(pid)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd ready = {pidfd, POLLIN, 0};
        poll(pidfd >= 0 ? &ready : nullptr, pidfd >= 0 ? 1 : 0,
             static_cast<int>(std::min<long long>(left, pidfd >= 0 ? left : kLookMs)));
    }
    return true;
}

// Everything still in the pipe, without waiting for writers that outlive the child,
// for at most the grace period.
void drainPipe(int fd, const std::function<void(std::string_view)>& onOutput) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMs);
    char buffer[16384];
    while (std::chrono::steady_clock::now() < end) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

// Waits for the child, handing its output on piece by piece as it arrives. The child's
// end is noticed while output still flows; then what is in the pipe is delivered and
// the run is over, also when a program the child left behind keeps the pipe open. The
// stop flag ends the child: asked first, killed when it does not go. Whatever is left
// of its process group goes with it.
int superviseChild(pid_t pid, bool ownGroup, bool continueStops, int fd,
                   const std::function<void(std::string_view)>& onOutput) {
    // A process descriptor is always made close-on-exec.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    noteRunningChild(pid, ownGroup);
    const pid_t target = ownGroup ? -pid : pid;
    bool stopped = false;
    char buffer[16384];
    bool pipeOpen = fd >= 0;
    for (;;) {
        pollfd ready[2];
        int count = 0;
        if (pipeOpen) ready[count++] = {fd, POLLIN, 0};
        if (pidfd >= 0) ready[count++] = {pidfd, POLLIN, 0};
        // A process descriptor tells of the end, not of a stop: those are looked for.
        const int result =
            pollUnlessStopped(ready, count, pidfd >= 0 && !continueStops ? -1 : kLookMs);
        if (result < 0 && errno == EINTR && stopSignal() != 0) {
            kill(target, SIGTERM);
            if (!awaitEnd(pid, pidfd, kTerminateMs)) kill(target, SIGKILL);
            stopped = true;
            break;
        }
        if (result < 0 && errno != EINTR) {
            while (!awaitEnd(pid, pidfd, kTerminateMs)) {
            }
            break;
        }
        if (childEnded(pid)) break;
        if (continueStops) continueIfStopped(pid);
        if (pipeOpen && result > 0 && (ready[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
            } else if (n == 0 || errno != EINTR) {
                pipeOpen = false;  // every writer has closed the pipe
            }
        }
    }
    if (pipeOpen) drainPipe(fd, onOutput);
    // Nothing the child started outlives its run (the group is still held by the
    // unreaped child, so it is the child's own).
    if (ownGroup) kill(-pid, SIGKILL);
    const int status = reap(pid);
    noteRunningChild(0, false);
    if (pidfd >= 0) close(pidfd);
    return stopped ? -2 : status;
}

// Starts `words` as they stand (a program word and its arguments) and waits.
int spawnAndWait(const std::vector<std::string>& words, const ChildOptions& options) {
    if (words.empty() || words[0].empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    bool firstIsRemembered = false;
    const std::vector<std::string> candidates = programCandidates(words[0], firstIsRemembered);
    std::vector<char*> candidatePointers;
    for (const std::string& c : candidates)
        candidatePointers.push_back(const_cast<char*>(c.c_str()));
    candidatePointers.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    const bool capture = static_cast<bool>(options.onOutput);
    if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;

    ChildStart start;
    start.candidates = candidatePointers.data();
    start.argv = argv.data();
    start.envp = environ;
    start.directory = options.directory.empty() ? nullptr : options.directory.c_str();
    start.outputFd = pipeFds[1];
    start.nullInput = options.nullInput;
    start.ownSession = !options.foreground;
    if (options.foreground && options.ownsKeyboard) {
        start.terminalFd = foregroundTerminal();
        start.parentGroup = getpgrp();
    }
    const pid_t pid = startChild(start);
    if (firstIsRemembered && (pid < 0 || start.tried != 0)) programPaths().found.erase(words[0]);
    if (capture) close(pipeFds[1]);
    if (pid < 0) {
        // A child that failed to start may have taken the terminal first.
        if (start.terminalFd >= 0) takeTerminalBack(start.terminalFd);
        if (capture) close(pipeFds[0]);
        return -1;
    }
    // Whether the child got the terminal and a group of its own.
    const bool ownJob = start.terminalFd >= 0 && getpgid(pid) == pid;
    const int status =
        superviseChild(pid, start.ownSession || ownJob, ownJob, pipeFds[0], options.onOutput);
    if (start.terminalFd >= 0) takeTerminalBack(start.terminalFd);
    if (capture) close(pipeFds[0]);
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
