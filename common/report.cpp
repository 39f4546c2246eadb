// The error and warning box, numbered messages, the status printers and the log writer.
#include "common/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/system.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {

namespace {

// Box of a problem: screen rows 11 to 14 and columns 3 to 76, two text lines inside.
constexpr int kBoxTop = 11;
constexpr int kBoxLeft = 3;
constexpr int kBoxBottom = 14;
constexpr int kBoxRight = 76;
constexpr std::uint8_t kBoxTextAttr = 0x4F;
constexpr std::uint8_t kBoxBorderAttr = 0x40;
constexpr std::uint8_t kBoxTitleAttr = 0xCE;
constexpr int kManagerShadowAttr = 0x08;
constexpr int kBeepHz = 1200;
constexpr int kBeepMs = 330;

constexpr std::size_t kProblemBuffer = 128;  // 127 characters and the end
constexpr std::size_t kStatusBuffer = 256;   // 255 characters and the end

void doBeep() {
    ReportState& rs = reportState();
    if (rs.beepHook) {
        rs.beepHook(kBeepHz, kBeepMs);
    } else {
        ui::Kit::instance().beep(kBeepHz, kBeepMs);
    }
}

// The pause that ends every box; `draw` is false when nothing is shown.
void pauseAfterBox(bool draw) {
    // With waitForKey set in Krvsm2, a key press replaces the timed pause altogether; Krv2 ignores
    // the flag and takes the timed path.
    ReportState& rs = reportState();
    ui::Kit& kit = ui::Kit::instance();
    char line[64];
    if (rs.program == Program::Krvsm2 && rs.waitForKey) {
        if (draw) kit.printCentred("Press any key to continue...");
        kit.refresh();
        kit.readKey();
        return;
    }
    // Whole seconds by integer division, as sleepTicks computes them, so the number shown matches
    // the time slept: the default 54 ticks give 3, and the 27 that openWithRetry sets give 1. Zero
    // or negative ticks show 0.
    int seconds = rs.pauseTicks > 0 ? rs.pauseTicks / 18 : 0;
    if (rs.program == Program::Krvsm2) {
        std::snprintf(line, sizeof line, "(Pausing for %u seconds...)",
                      static_cast<unsigned>(seconds));
    } else {
        std::snprintf(line, sizeof line, "(Pausing for %d seconds...)", seconds);
    }
    if (draw) {
        kit.printCentred(line);
        kit.refresh();
    }
    // Comes after the refresh, so the box is on the screen while the program sleeps. It returns at
    // once when a stop signal is pending.
    sleepTicks(rs.osIndex, rs.pauseTicks);
}

// Shared end of reportProblem and reportMessage, which pass finished text, so a percent sign in it
// is harmless here. The log line is written before any window is opened and so does not depend on
// the box. The caller's errno is put back on both ways out.
void showProblem(int severity, const char* text) {
    ReportState& rs = reportState();
    // Any severity other than kSeverityWarning counts as an error, which keeps the index within
    // the two titles.
    const char* title = kSeverityTitles[severity == kSeverityWarning ? 1 : 0];
    // Taken before the log and window calls, which may change errno; the debug line below prints
    // this copy.
    int savedErrno = errno;
    if (rs.logStream) {
        std::fprintf(rs.logStream, "   ***%s: %s ***\n", title, text);
        if (rs.debugLevel > 0) std::fprintf(rs.logStream, "   *** [errno = %d] ***\n", savedErrno);
    }

    ui::Kit& kit = ui::Kit::instance();
    if (kit.headless()) {
        std::fprintf(stderr, "%s: %s\n", severity == kSeverityWarning ? "WARNING" : "ERROR", text);
        std::fflush(stderr);
        if (!rs.quietMode) doBeep();
        pauseAfterBox(false);
        errno = savedErrno;
        return;
    }

    const ui::WindowSpec spec{
        .top = kBoxTop,
        .left = kBoxLeft,
        .bottom = kBoxBottom,
        .right = kBoxRight,
        .borderType = ui::kBorderDouble,
        .textAttr = kBoxTextAttr,
        .borderAttr = kBoxBorderAttr,
        .shadowAttr = rs.program == Program::Krvsm2 ? kManagerShadowAttr : -1};
    ui::WindowId box = kit.open(spec);
    // An id of 0 means that no box was opened: nothing is drawn or closed, but the beep and the
    // pause still follow.
    if (box != 0) {
        kit.borderText(title, -1, kBoxTitleAttr);
        kit.printCentred(text);
        // Moves to the second of the two inner lines, where pauseAfterBox puts its own text.
        kit.print("\n");
    }
    if (!rs.quietMode) doBeep();
    pauseAfterBox(box != 0);
    if (box != 0) {
        kit.close(box);
        kit.refresh();
    }
    errno = savedErrno;
}

void statusOut(bool centred, const char* format, va_list args) {
    char text[kStatusBuffer];
    std::vsnprintf(text, sizeof text, format, args);
    ui::Kit& kit = ui::Kit::instance();
    if (centred) {
        kit.printCentred(text);
    } else {
        kit.print(text);
    }
    kit.refresh();
    ReportState& rs = reportState();
    // Written with fputs because the text is already formatted; as a format, a percent sign left
    // in it would be read as a conversion. No newline is added.
    if (rs.debugLevel > 0 && rs.logStream) std::fputs(text, rs.logStream);
}

}  // namespace

// One object, built on the first call and returned by reference, so a change such as the shorter
// pauseTicks in openWithRetry reaches the next box.
ReportState& reportState() {
    static ReportState state;
    return state;
}

const char* osName(int osIndex) {
    // Nine-byte entries, as the table was always kept; the programs run on entry 1.
    static const char kNames[][9] = {"DOS v3-4", "Linux", "DESQview", "Windows", "DOS v5+"};
    // The table takes 45 bytes in entries of 9, so 0 to 4 are valid; any other index gives
    // "Linux".
    if (osIndex < 0 || osIndex >= static_cast<int>(sizeof kNames / sizeof kNames[0])) {
        return kNames[1];
    }
    return kNames[osIndex];
}

void reportProblem(int severity, const char* format, ...) {
    char text[kProblemBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    showProblem(severity, text);
}

void reportMessage(int severity, std::uint16_t number, const char* kinds, const char* fallback,
                   ...) {
    // The text comes from a file the sysop may edit; only a text whose conversions fit
    // the arguments is ever used as a format.
    std::string format = ui::messageFormat(number, kinds, fallback);
    std::string warning = ui::takeFormatWarning();
    // Logged ahead of the problem itself, and passed as an argument because the warning is not a
    // format.
    if (!warning.empty()) logPrintf("   %s\n", warning.c_str());
    char text[kProblemBuffer];
    va_list args;
    va_start(args, fallback);
    std::vsnprintf(text, sizeof text, format.c_str(), args);
    va_end(args);
    showProblem(severity, text);
}

void statusPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    statusOut(false, format, args);
    va_end(args);
}

void statusPrintCentred(const char* format, ...) {
    va_list args;
    va_start(args, format);
    statusOut(true, format, args);
    va_end(args);
}

void logPrintf(const char* format, ...) {
    FILE* log = reportState().logStream;
    // Checked before va_start, so the early return leaves no argument list open.
    if (!log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
}

std::string messageText(std::uint16_t number) {
    return ui::messageText(number);
}

}  // namespace krv
