// krvsm2's command line, start-up, save question and exit. Every way out of the program
// passes through exitProgram(), which appends the run log to the disk log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/kit.h"

namespace krv {

struct ManagerState;

enum ManagerExit : int {
    kManagerOk = 0,
    kManagerOperationFailed = 1,  // -A, -I, -S or -P failed (reason in the run log)
    kManagerSyntax = 99,          // no arguments
    kManagerCloseFailed = 100,    // open files could not all be closed at exit
    kManagerBadSwitch = 101,      // a switch not known
    kManagerConfigPath = 102,     // no -C; also: the configuration cannot be saved
    kManagerConfigOpen = 103,     // the configuration cannot be read
    kManagerConfigUpdate = 104,   // the configuration's signature is wrong
    kManagerNoMemory = 110,       // buffers of the command-line operations
    kManagerRunLog = 111,         // run log not created, or disk log not appended
    kManagerBadPurge = 200,       // -P below 6
};

inline constexpr int kMinPurgeMonths = 6;
inline constexpr int kMaxPauseSeconds = 10;

// Parser outcome: 0 to go on, else the errorlevel to end with at once, after printing
// `message`.
struct ManagerParse {
    int status = 0;
    std::string message;
};

// Reads the switches (the arguments after the program name) into `state`.
ManagerParse parseManagerCommandLine(const std::vector<std::string>& args, ManagerState& state);

std::string managerBanner();
std::string managerSyntax();

// How a session is run; tests give a virtual screen and a program directory of their own.
struct SessionOptions {
    ui::BackendKind screen = ui::BackendKind::Auto;
    std::string homeDir;                  // "" = the directory of the executable
    std::function<void()> screenStarted;  // called once the screen is up
};

// The whole program up to its end: banner, switches, start-up, the command-line
// operation or the menu, the save question. Returns the errorlevel to end with, the
// run log already appended and the screen given back (see closeDown).
int runManagerSession(const std::vector<std::string>& args, const SessionOptions& options = {});

// Start-up after the switches: screen, message file, configuration, run log, buffers.
// 0, or the errorlevel to end with.
int managerStartUp(const SessionOptions& options);

// Asks whether to save the configuration (when it was built in this run or a form was
// kept) and saves it on Y. 0, or kManagerConfigPath when it could not be saved.
int saveQuestion();

// The end: the run log into the disk log, back to the start directory, files and
// windows closed. Returns the final errorlevel.
int closeDown(int errorlevel);
// closeDown() and the end of the process.
[[noreturn]] void exitProgram(int errorlevel);

// The pause of the manager: interactive runs write "Press any key to continue..." in
// the active window and wait for a key; non-interactive runs write "(Pausing for %u
// seconds...)" and sleep.
void pauseForUser();

// The status bar on the bottom line: " OS: Linux   Editing: <configuration>  ", with a
// '*' once a form was kept.
void drawStatusBar();
// The first F10 of an editing form: the configuration counts as changed from now on.
void markConfigChanged();

}  // namespace krv
