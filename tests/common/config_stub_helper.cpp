// Stand-in for the reporting module until it is merged: problems go to standard error
// as the headless screen writes them.
#include <cstdarg>
#include <cstdio>

#include "common/report.h"
#include "ui/msgfile.h"

namespace krv {

// Replaces the reporting functions with small ones that need no screen: a problem is formatted
// into a 128-byte buffer, which cuts longer text, and goes to standard error behind its severity
// word. Callers share a single state object, created on first use.
ReportState& reportState() {
    static ReportState state;
    return state;
}

void reportProblem(int severity, const char* format, ...) {
    char text[128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::fprintf(stderr, "%s: %s\n", severity == kSeverityError ? "ERROR" : "WARNING", text);
}

void reportMessage(int severity, std::uint16_t number, const char* kinds, const char* fallback,
                   ...) {
    // Kept in a local string because the pointer from c_str() must stay valid during the
    // formatting below.
    std::string format = ui::messageFormat(number, kinds, fallback);
    char text[128];
    va_list ap;
    va_start(ap, fallback);
    std::vsnprintf(text, sizeof text, format.c_str(), ap);
    va_end(ap);
    std::fprintf(stderr, "%s: %s\n", severity == kSeverityError ? "ERROR" : "WARNING", text);
}

FILE* openWithRetry(const std::string& path, const char* mode, platform::Share share) {
    return platform::openFile(path, mode, share);
}

std::string messageText(std::uint16_t number) {
    return ui::messageText(number);
}

}  // namespace krv
