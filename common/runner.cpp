// Running a prepared command in a window or full screen and judging its errorlevel.
#include "common/runner.h"

#include <cstdio>

#include "common/report.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/system.h"
#include "ui/kit.h"

namespace krv {

namespace {

// The run window: the bottom rows of the screen, its label ending short of the corner.
constexpr int kWindowRows = 11;
constexpr int kLabelEndColumn = 77;
constexpr int kTitleColumn = 2;
constexpr std::uint8_t kWindowTextAttr = 0x07;
constexpr std::uint8_t kWindowBorderAttr = 0x0D;
constexpr std::uint8_t kWindowTitleAttr = 0x0F;
constexpr int kTicksPerSecond = 18;

// Full-screen runs write their banner and debug lines on standard output, where the
// child writes too.
void showText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

ui::WindowId openRunWindow(const std::string& title, const std::string& label) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowSpec spec{.top = kit.rows() - kWindowRows,
                              .left = 0,
                              .bottom = kit.rows() - 1,
                              .right = 79,
                              .borderType = ui::kBorderSingle,
                              .textAttr = kWindowTextAttr,
                              .borderAttr = kWindowBorderAttr};
    ui::WindowId id = kit.open(spec);
    kit.borderText(title, kTitleColumn, kWindowTitleAttr);
    int labelColumn = kLabelEndColumn + 1 - static_cast<int>(label.size());
    if (labelColumn < 0) labelColumn = 0;
    kit.borderText(label, labelColumn, kWindowTitleAttr);
    kit.refresh();
    return id;
}

ui::WindowId openFullScreen() {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowSpec spec{.top = 0,
                              .left = 0,
                              .bottom = kit.rows() - 1,
                              .right = kit.cols() - 1,
                              .borderType = ui::kBorderNone,
                              .textAttr = kWindowTextAttr,
                              .borderAttr = kWindowTextAttr};
    ui::WindowId id = kit.open(spec);
    kit.refresh();
    return id;
}

// How a run uses the terminal.
enum class Terminal {
    Window,       // output into the run window, no terminal
    FullScreen,   // the terminal for its output, no keyboard
    Interactive,  // the terminal and the keyboard
};

int runCommand(const RunCommand& command, std::optional<int> expectedErrorlevel, Terminal use,
               bool startDirectly, const std::string& title) {
    ReportState& state = reportState();
    ui::Kit& kit = ui::Kit::instance();
    const std::string startDirectory = platform::currentDirectory();
    const bool debug = state.debugLevel != 0;
    if (debug && use == Terminal::Window) use = Terminal::FullScreen;
    const bool inWindow = use == Terminal::Window;

    const std::string shownProgram =
        command.empty() ? std::string() : platform::upperCase(command[0].text());
    const std::string label = " Program: " + shownProgram + " ";

    ui::WindowId window = 0;
    platform::ChildOptions options;
    // A full-screen program has the terminal; every other one runs without it.
    options.foreground = !inWindow;
    if (use == Terminal::Interactive) {
        options.nullInput = false;
        options.ownsKeyboard = true;
    }
    if (inWindow) {
        window = openRunWindow(title, label);
        options.onOutput = [&kit](std::string_view text) {
            kit.print(text);
            kit.refresh();
        };
    } else {
        // The cleared screen is handed to the child as the terminal it was before.
        window = openFullScreen();
        kit.suspendScreen();
        std::string banner = "***" + title + " (" + label + ") *** Full Screen ***\n";
        showText(banner);
        if (debug) logPrintf("\n%s", banner.c_str());
    }

    if (debug) {
        // The line holds names from the upload: shown with their control bytes written out.
        std::string line =
            "Command: " + platform::printableName(displayLine(command, startDirectly)) + "\n";
        showText(line);
        logPrintf("%s", line.c_str());
    }

    int result = -1;
    const bool ending = platform::stopSignal() != 0;
    if (ending) {
        result = kEndedWithRun;  // the run is ending: nothing new is started
    } else if (!command.empty() && !command[0].text().empty()) {
        result = startDirectly ? platform::runDirect(argumentVector(command), options)
                               : platform::runThroughShell(shellLine(command), options);
    }

    if (debug) {
        char pause[64];
        std::snprintf(pause, sizeof pause, "\nPausing for %d seconds...",
                      state.pauseTicks / kTicksPerSecond);
        showText(pause);
        sleepTicks(state.osIndex, state.pauseTicks);
    }
    if (!inWindow) kit.resumeScreen();

    if (platform::stopSignal() != 0 && result != expectedErrorlevel.value_or(0)) {
        // Not the program's fault: the run is ending from outside.
        logPrintf("   %s %s: the run is ending (%s)\n", shownProgram.c_str(),
                  ending ? "not started" : "ended",
                  platform::signalName(platform::stopSignal()).c_str());
    } else if (expectedErrorlevel.has_value() && result != *expectedErrorlevel) {
        reportProblem(kSeverityError, "%s returned errorlevel %d (expecting %d)",
                      shownProgram.c_str(), result, *expectedErrorlevel);
    }

    kit.close(window);
    kit.refresh();
    platform::setCurrentDirectory(startDirectory);
    return result;
}

}  // namespace

int runProgram(const RunCommand& command, int expectedErrorlevel, bool inWindow, bool startDirectly,
               const std::string& title) {
    return runCommand(command, expectedErrorlevel,
                      inWindow ? Terminal::Window : Terminal::FullScreen, startDirectly, title);
}

int runInteractive(const RunCommand& command, std::optional<int> expectedErrorlevel,
                   const std::string& title) {
    return runCommand(command, expectedErrorlevel, Terminal::Interactive, true, title);
}

}  // namespace krv
