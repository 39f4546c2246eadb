// A full-screen program on a real terminal: a tmux server of the test's own (its socket
// and configuration in the test's directory) running one shell script in an 80 x 25
// pane, with the pane's text, keys sent to it, and the exit line the script writes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace krv::test {

class TmuxSession {
  public:
    // `dir` ends in '/'; `terminal` is the type the pane claims to be.
    explicit TmuxSession(std::string dir, const std::string& terminal = "xterm")
        : dir_(std::move(dir)), socket_(dir_ + "TMUX.SOCK") {
        writeFile(dir_ + "TMUX.CONF", "set -g default-terminal " + terminal + "\n");
    }
    ~TmuxSession() { tmux({"kill-server"}); }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    static bool available() { return runProgram({"sh", "-c", "command -v tmux"}).exitCode == 0; }

    RunResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket_, "-f", dir_ + "TMUX.CONF"});
        return runProgram(args, dir_, {"LC_ALL=C.UTF-8"});
    }
    // Runs `command` in the test's directory, then `afterwards` (in the same terminal,
    // before the exit line is written, so that what it leaves is there once exitLine()
    // returns); the command's status goes to the file EXIT as "EXIT=<status>". true when
    // the session started.
    bool start(const std::string& command, const std::string& afterwards = ":") {
        std::remove((dir_ + "EXIT").c_str());
        writeFile(dir_ + "RUN.SH", "cd " + dir_ + "; " + command + "; status=$?; " + afterwards +
                                       "; echo \"EXIT=$status\" > EXIT; sleep 30\n");
        // Right after end() the server of the last session may still be on its way out
        // and refuse the new one: it is asked again once it has gone.
        for (int waited = 0; waited < 2000; waited += 50) {
            if (tmux({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25",
                      "sh " + dir_ + "RUN.SH"})
                    .exitCode == 0)
                return true;
            usleep(50000);
        }
        return false;
    }
    // The manager installed as BIN/krvsm2 in the test's directory, started with
    // `arguments` (after `before`: shell words such as "TERM=linux " or commands ending in
    // "; "), between two records of the terminal's modes; true when it came up showing
    // `shown`, by default its main menu.
    bool startManager(const std::string& arguments,
                      const std::string& shown = "O - Advanced options",
                      const std::string& before = "") {
        std::remove((dir_ + "STTY.AFTER").c_str());
        return start(before + "stty -a > STTY.BEFORE; BIN/krvsm2 " + arguments,
                     "stty -a > STTY.AFTER") &&
               waitFor(shown);
    }
    // After a startManager() run has ended: the terminal's modes are as they were before.
    bool modesRestored() {
        const std::string after = readFile(dir_ + "STTY.AFTER");
        return !after.empty() && after == readFile(dir_ + "STTY.BEFORE");
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
    // Waits until the screen shows `text` (or no longer does), by default at most five
    // seconds.
    bool waitFor(const std::string& text, int ms = 5000) { return waitUntil(text, true, ms); }
    bool waitGone(const std::string& text, int ms = 5000) { return waitUntil(text, false, ms); }
    // Waits until the whole screen is `whole` again, at most five seconds.
    bool waitForScreen(const std::string& whole) {
        for (int waited = 0; waited < 5000; waited += 50) {
            if (screen() == whole) return true;
            usleep(50000);
        }
        return false;
    }
    // Waits until the last line of the screen that holds anything is `line` (blanks at
    // its end aside): a shell's prompt once the program before it has ended, so that
    // what is typed next goes to the shell.
    bool waitForLastLine(const std::string& line) {
        for (int waited = 0; waited < 5000; waited += 50) {
            std::string text = screen();
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            const std::size_t start = text.rfind('\n');
            if (text.substr(start == std::string::npos ? 0 : start + 1) == line) return true;
            usleep(50000);
        }
        return false;
    }
    // One key by its tmux name ("Enter", "F10", "Down") or literal text.
    void keys(const std::string& key) { tmux({"send-keys", "-t", "t", key}); }
    void text(const std::string& literal) { tmux({"send-keys", "-t", "t", "-l", literal}); }
    // The script's exit line, waited for up to five seconds ("" when none came).
    std::string exitLine() {
        for (int waited = 0; waited < 5000; waited += 50) {
            const std::string line = readFile(dir_ + "EXIT");
            if (!line.empty()) return line;
            usleep(50000);
        }
        return "";
    }
    void end() { tmux({"kill-session", "-t", "t"}); }
    // The pane's window made `columns` x `rows`, as when the sysop resizes the terminal.
    void resize(int columns, int rows) {
        tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y",
              std::to_string(rows)});
    }

  private:
    bool waitUntil(const std::string& text, bool shown, int ms) {
        for (int waited = 0; waited < ms; waited += 50) {
            if (contains(screen(), text) == shown) return true;
            usleep(50000);
        }
        return false;
    }

    std::string dir_;
    std::string socket_;
};

}  // namespace krv::test
