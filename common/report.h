// Problems, status printing, the retrying opener, tick sleep, numbered messages and
// the per-run log that ends up in the sysop's disk log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file.h"

namespace krv {

enum Severity : int { kSeverityError = 0, kSeverityWarning = 1 };

enum class Program { Krv2, Krvsm2 };

// Process-wide reporting state, set up by each program's start-up.
struct ReportState {
    Program program = Program::Krv2;
    FILE* logStream = nullptr;  // the open run log, or none
    std::string runLogPath;     // its name, while open
    int debugLevel = 0;         // non-zero: debug mode
    bool quietMode = false;     // no beeps
    int pauseTicks = 3 * 18;    // pause after a box, in 1/18-second ticks
    bool waitForKey = false;    // KRVSM2 interactive: boxes wait for a key
    int osIndex = 1;            // always "Linux"
    // Replacements for the real sleep and beep, so that tests can watch the pause
    // (and the box still on the screen) without waiting. nullptr: the real ones.
    void (*sleepHook)(int milliseconds) = nullptr;
    void (*beepHook)(int hz, int milliseconds) = nullptr;
};

ReportState& reportState();

// The box titles, indexed by severity.
inline constexpr const char* kSeverityTitles[2] = {" ERROR ", " WARNING "};

// The operating-system names, indexed by osIndex.
const char* osName(int osIndex);

// Numbered messages of general errors, with the argument kinds each text must consume
// (see ui::messageFormat) and the built-in text used when the file's text does not fit.
inline constexpr std::uint16_t kMsgFileOpen = 0xEC01;  // "s": what
inline constexpr const char* kMsgFileOpenText = "Can't open the %s file";
inline constexpr std::uint16_t kMsgRunLog = 0xEC02;  // "s": "temp" or "append"
inline constexpr const char* kMsgRunLogText = "Can't open the run log file (%s)";
inline constexpr std::uint16_t kMsgVersion = 0xEC03;  // "": no arguments
inline constexpr const char* kMsgVersionText = "Message file version mismatch";
inline constexpr std::uint16_t kMsgNoMemory = 0xEC04;  // "s": buffer name
inline constexpr const char* kMsgNoMemoryText = "Not enough memory for the %s";
inline constexpr std::uint16_t kMsgWorkFile = 0xEC05;  // "s": work file name
inline constexpr const char* kMsgWorkFileText = "Can't create the %s work file";
inline constexpr std::uint16_t kMsgReplace = 0xEC06;  // "ss": file kind, operation
inline constexpr const char* kMsgReplaceText = "Can't rename the %s after %s";
inline constexpr std::uint16_t kMsgStream = 0xEC07;  // "ds": error indicator, what
inline constexpr const char* kMsgStreamText = "Stream error %d after %s";
inline constexpr std::uint16_t kMsgVersionTag = 0xEFFE;
inline constexpr const char* kVersionTag = "H227 ";

// Formats the problem (cut at 127 characters), logs "   ***%s: %s ***", shows the box,
// beeps unless quiet, pauses (or waits for a key) and closes the box. Headless, the box
// is one line "ERROR: text" / "WARNING: text" on standard error; the pause still happens.
void reportProblem(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A numbered message as the format: `kinds` describes the arguments (see
// ui::messageFormat); a text that does not match them is replaced by `fallback`, and the
// mismatch is noted in the run log.
void reportMessage(int severity, std::uint16_t number, const char* kinds, const char* fallback,
                   ...);

// Text at the cursor of the active window (cut at 255 characters); in debug mode also
// copied to the log unchanged.
void statusPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void statusPrintCentred(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens with up to 11 attempts and 10 retry boxes about a second apart, while the failure
// is one that time may cure. nullptr after the last failure, whose reason is noted
// (noteOpenFailure) and left in errno.
FILE* openWithRetry(const std::string& path, const char* mode, platform::Share share);

// Whether a later attempt may succeed where an open failed with `error`: a file held by
// another program is let go in time; a missing name, a denied permission, a directory
// in the file's place or a read-only file system stay as they are.
bool openMayPassLater(int error);

// The system's reason why `path` could not be opened: a line in the run log and, when
// no screen is drawn, on standard error. The box that follows keeps its own text.
void noteOpenFailure(const std::string& path, int error);

// Sleeps (ticks / 18) * 1000 milliseconds; a negative count does not sleep.
void sleepTicks(int osIndex, int ticks);

// The text of a numbered message from the message file.
std::string messageText(std::uint16_t number);

// 0 when the duplication database and index lengths are acceptable, -1 (reported) otherwise.
int checkDatabaseSizes(long dbLength, long indexLength, bool highPerfIndex);

// Writes a line to the run log when it is open (nothing otherwise).
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace krv
