// Runs a piece of code in a child process in which chosen system calls end the process,
// so that a test can show that an operation does its work without them (a listing that
// takes no status of its entries, a walk that needs no second handle of a directory).
// With nothing forbidden it is only a process of its own (one that may change its user).
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

namespace krv::test {

// What became of the code run without the forbidden calls.
enum class Outcome {
    True,        // it ran and returned true
    False,       // it ran and returned false
    Forbidden,   // it made a forbidden call
    Unfiltered,  // no filter could be set up here (an emulator, an old kernel)
    Failed,      // it ended otherwise (a crash)
};

inline std::ostream& operator<<(std::ostream& out, Outcome outcome) {
    static const char* const names[] = {"returned true", "returned false",
                                        "made a forbidden system call", "ran without a filter",
                                        "ended otherwise"};
    return out << names[static_cast<int>(outcome)];
}

// Which statuses are let through: all; only those of a handle already open (fstat), not
// those of a name (stat, lstat, fstatat and statx of a path); or none at all.
enum class Statuses { Allowed, OfHandlesOnly, Forbidden };

inline Outcome runWithout(const std::vector<long>& calls, Statuses statuses,
                          const std::function<bool()>& body) {
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    constexpr unsigned kArch = 0;
#endif
    const bool filtered = !calls.empty() || statuses != Statuses::Allowed;
    if (kArch == 0 && filtered) return Outcome::Unfiltered;
    constexpr unsigned kKill = SECCOMP_RET_KILL_PROCESS;
    constexpr unsigned kAllow = SECCOMP_RET_ALLOW;
    std::vector<sock_filter> program;
    auto add = [&program](sock_filter f) { program.push_back(f); };
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, kAllow));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (long call : calls) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, kKill));
    }
    if (statuses != Statuses::Allowed) {
        for (long call : std::vector<long>{
#ifdef SYS_stat
                 SYS_stat,
#endif
#ifdef SYS_lstat
                 SYS_lstat,
#endif
                 SYS_statx}) {
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
            add(BPF_STMT(BPF_RET | BPF_K, kKill));
        }
        if (statuses == Statuses::Forbidden) {
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(SYS_fstat), 0, 1));
            add(BPF_STMT(BPF_RET | BPF_K, kKill));
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(SYS_newfstatat), 0, 1));
            add(BPF_STMT(BPF_RET | BPF_K, kKill));
        } else {
            // fstatat of a name; with AT_EMPTY_PATH it is the status of the handle itself.
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(SYS_newfstatat), 0, 3));
            add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])));
            add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 1, 0));
            add(BPF_STMT(BPF_RET | BPF_K, kKill));
        }
    }
    add(BPF_STMT(BPF_RET | BPF_K, kAllow));

    const pid_t pid = fork();
    if (pid < 0) return Outcome::Unfiltered;
    if (pid == 0) {
        if (!filtered) _exit(body() ? 1 : 0);  // only a process of its own
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // the forbidden call ends it as a crash would
        sock_fprog prog{static_cast<unsigned short>(program.size()), program.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            _exit(3);
        _exit(body() ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return Outcome::Forbidden;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return Outcome::True;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outcome::False;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return Outcome::Unfiltered;
    return Outcome::Failed;
}

}  // namespace krv::test
