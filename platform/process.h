// Child programs: started directly (PATH searched) or through the command interpreter
// ($COMSPEC, else /bin/sh, as "interpreter -c line"). A child ends with its parent,
// even one killed outright, and starts in a session of its own unless it is to have the
// terminal; whatever it leaves running in its group is ended with its run.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::platform {

struct ChildOptions {
    // Standard output and error go through one pipe to `onOutput`, in pieces as they
    // arrive, all of it delivered before runChild returns. Empty: inherited.
    std::function<void(std::string_view)> onOutput;
    // Standard input from /dev/null (true) or inherited (editors, the shell).
    bool nullInput = true;
    // Working directory for the child ("" = ours).
    std::string directory;
    // The child shares our terminal (full-screen programs, the editor, the shell); every
    // other child runs in a session of its own, without a controlling terminal.
    bool foreground = false;
    // With `foreground`: the child is the terminal's foreground job while it runs, in a
    // process group of its own, so that the keys' signals (Ctrl+C, Ctrl+Z) reach it and
    // not us; the terminal comes back to our group when it ends. It cannot be suspended
    // from there (nobody could bring it back): a child that stops is continued. Only
    // when we are the terminal's foreground job ourselves; otherwise it runs as without.
    bool ownsKeyboard = false;
};

// Starts argv[0] with argv (empty words are dropped) and waits.
// Returns the exit status 0..255; -1 when it could not be started; -2 killed by a signal,
// or ended because the stop flag was raised (platform/system.h) while it ran.
int runDirect(const std::vector<std::string>& argv, const ChildOptions& options);

// Runs `line` through the command interpreter and waits; same results as runDirect.
int runThroughShell(const std::string& line, const ChildOptions& options);

// The value quoted for the shell, so that no character in it changes what a line does.
std::string shellQuote(std::string_view value);

}  // namespace krv::platform
