// The caller's view of the checks: the form drawn from the display template, each step's
// pass or fail text at the place the form marked for it, and the same text in the
// sysop's "Remote User Display" window. The port is written only while the carrier is
// there, and a line that stops taking output ends the port's part of the display, never
// the run.
#include "processor/remote.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/report.h"
#include "common/templates.h"
#include "platform/fileops.h"
#include "processor/descriptions.h"
#include "processor/dropfile.h"
#include "processor/hooks.h"
#include "processor/results.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv {

static_assert(kStepSlots == kCursorSlot, "a slot for each step marker, then the cursor's");

namespace {

constexpr std::size_t kDisplayLineMax = 255;

DisplayTranslator& translatorSlot() {
    static DisplayTranslator translator = nullptr;
    return translator;
}

CarrierProbe& carrierSlot() {
    static CarrierProbe probe = nullptr;
    return probe;
}

bool carrier(const platform::ComPort& port) {
    return carrierSlot() ? carrierSlot()(port) : platform::carrierPresent(port);
}

// Sends raw bytes to the caller when the port is in use and a carrier is present.
void sendToPort(const std::string& text) {
    RemoteDisplay& display = remoteDisplay();
    if (runState().remoteDisplay != kRemotePortHandle || !display.portEnded.empty()) return;
    if (display.port.fd < 0 || !carrier(display.port)) return;
    const int status = platform::writeComPort(display.port, text);
    if (status == 0) return;
    // Nothing more goes out on this line: the caller is gone or the line is stuck.
    display.portEnded = status == platform::kComWriteTimedOut
                            ? "the caller's line took nothing for a while"
                            : "writing to the caller's line failed";
    logPrintf("   Remote display to the caller ended: %s\n", display.portEnded.c_str());
}

// A line of a template file (at most 254 characters, the rest of a longer one skipped),
// with its line end as "\n" when it had one; false at the end.
bool readTemplateLine(FILE* stream, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    bool ended = false;
    while ((c = std::fgetc(stream)) != EOF) {
        any = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (line.size() < 254) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (ended) line.push_back('\n');
    return any;
}

std::string withoutLineEnd(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

bool startsWith(const std::string& line, const char* word) {
    return line.compare(0, std::strlen(word), word) == 0;
}

}  // namespace

RemoteDisplay& remoteDisplay() {
    static RemoteDisplay display;
    return display;
}

void setDisplayTranslator(DisplayTranslator translator) {
    translatorSlot() = translator;
}

void setCarrierProbe(CarrierProbe probe) {
    carrierSlot() = probe;
}

void moveLocalDisplay(int row, int column) {
    const RemoteDisplay& display = remoteDisplay();
    if (display.window == 0) return;
    ui::FocusScope local(display.window);
    ui::Kit::instance().gotoXY(row, column);
}

void writeLocalDisplay(std::string_view text) {
    const RemoteDisplay& display = remoteDisplay();
    if (display.window == 0) return;
    ui::FocusScope local(display.window);
    ui::Kit::instance().print(text);
}

LocalCursor localDisplayCursor() {
    const RemoteDisplay& display = remoteDisplay();
    if (display.window == 0) return {};
    ui::FocusScope local(display.window);
    const ui::Kit& kit = ui::Kit::instance();
    return {kit.cursorRow(), kit.cursorCol()};
}

std::string templateDisplayTranslation(const FileEntry* entry, const std::string& line) {
    const RemoteDisplay& display = remoteDisplay();
    std::string text = line;
    // A line too long to translate goes out as it stands (the warning has been given).
    if (display.window == 0) {
        translateEntryTemplate(entry, text, false);
    } else {
        ui::FocusScope local(display.window);
        translateEntryTemplate(entry, text, true);
    }
    return text;
}

void sendDisplayText(const FileEntry* entry, const std::string& text) {
    std::string line = text.size() > kDisplayLineMax ? text.substr(0, kDisplayLineMax) : text;
    if (entry != nullptr) {
        const DisplayTranslator translate =
            translatorSlot() ? translatorSlot() : templateDisplayTranslation;
        line = translate(entry, line);
    }
    sendToPort(line);
}

void sendDisplay(const FileEntry* entry, const char* format, ...) {
    char text[kDisplayLineMax + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sendDisplayText(entry, text);
}

int openRemoteDisplay(bool local) {
    RunState& run = runState();
    RemoteDisplay& display = remoteDisplay();
    ui::Kit& kit = ui::Kit::instance();
    const std::string name = "COM" + std::to_string(run.comPort);

    // The window goes under the Startup box, which stays the one start-up prints into.
    if (run.startupWindow != 0) kit.close(run.startupWindow);
    display = RemoteDisplay{};
    display.window =
        kit.open({kRemoteWindowTop, 0, kRemoteWindowBottom, 79, ui::kBorderSingle, 0x07, 0x0B, -1});
    kit.borderText(" Remote User Display ", 2, 0x0E);
    run.remoteDisplay = config().remoteDisplay == 0 || local ? kRemoteOff : kRemotePortHandle;
    const std::string modeName = portModeName(run.remoteDisplay);
    kit.borderText(modeName, 78 - static_cast<int>(modeName.size()), 0x0E);
    if (run.startupWindow != 0) {
        run.startupWindow = kit.open({9, 23, 18, 56, ui::kBorderDouble, 0x1F, 0x1E, 0x08});
        kit.borderText(" Startup ", -1, 0x1E);
        statusPrint(" Initializing comm I/O");
    }

    if (run.remoteDisplay == kRemotePortHandle) {
        if (platform::openComPort(run.comPort, display.port) != 0) {
            reportProblem(kSeverityError, "Can't open port %s", name.c_str());
            run.remoteDisplay = kRemoteOff;
            return kRemotePortFailed;
        }
        if (reportState().debugLevel > 0)
            logPrintf(" (port=%s, %s)", name.c_str(), display.port.device.c_str());
    }
    sendDisplayText(nullptr, "\x1b[2J");
    return 0;
}

std::string completeTemplateName(const std::string& base, int result, const std::string& language) {
    const bool withLanguage = !language.empty() && language[0] == '.';
    std::vector<std::string> candidates;
    if (result < 0) {
        const std::string tagged = base + failureTag(result);
        if (withLanguage) candidates.push_back(tagged + language);
        candidates.push_back(tagged);
    }
    if (withLanguage) candidates.push_back(base + language);
    for (const std::string& name : candidates)
        if (platform::fileExists(name) && !platform::isDirectory(name)) return name;
    return base;
}

int readDisplayTemplate(const FileEntry* entry) {
    const ConfigRecord& cfg = config();
    RemoteDisplay& display = remoteDisplay();
    const std::string& base = onlineUser().connectSpeed < cfg.highSpeedLimit
                                  ? cfg.lowSpeedTemplate
                                  : cfg.highSpeedTemplate;
    const std::string path = completeTemplateName(base, 0, onlineUser().language);
    // Retrying helps a template that is being edited, never one that is not there.
    FILE* stream = base.empty() || !platform::fileExists(path)
                       ? nullptr
                       : openWithRetry(path, "rt", platform::Share::DenyWrite);
    if (stream == nullptr) {
        reportMessage(kSeverityError, kMsgTemplateOpen, "ss", kMsgTemplateOpenText, "display",
                      path.c_str());
        return kTemplateMissing;
    }
    for (DisplaySlot& slot : display.slots) slot = DisplaySlot{};
    // The form's markers note where each step's text goes.
    stepPositions() = {};

    std::string line;
    bool found = false;
    while (!found && readTemplateLine(stream, line)) found = startsWith(line, "BEGIN_FORM");
    int formLines = 0;
    bool ended = false;
    while (found && readTemplateLine(stream, line)) {
        if (startsWith(line, "END_FORM")) {
            ended = true;
            break;
        }
        if (++formLines > kMaxFormLines) break;
        // Each line keeps its line end; the CR brings the caller's cursor to column 1.
        sendDisplay(entry, "%s\r", line.c_str());
    }
    if (!found || !ended || formLines > kMaxFormLines) {
        std::fclose(stream);
        reportMessage(kSeverityError, kMsgTemplateFormat, "s", kMsgTemplateFormatText, "form");
        return kTemplateMalformed;
    }
    for (int slot = 0; slot < kStepSlots; ++slot) {
        const StepPosition& at = stepPositions()[static_cast<std::size_t>(slot)];
        display.slots[static_cast<std::size_t>(slot)].row = at.row;
        display.slots[static_cast<std::size_t>(slot)].column = at.col;
    }
    display.slots[kCursorSlot].row = formLines + 1;
    display.slots[kCursorSlot].column = 1;

    found = false;
    while (!found && readTemplateLine(stream, line)) found = startsWith(line, "BEGIN_RESPONSES");
    bool complete = found;
    for (int slot = 0; complete && slot < kDisplaySlots - 1; ++slot) {
        for (std::string* text : {&display.slots[static_cast<std::size_t>(slot)].passText,
                                  &display.slots[static_cast<std::size_t>(slot)].failText}) {
            if (!readTemplateLine(stream, line)) {
                complete = false;
                break;
            }
            // The text goes where the step's marker was: without the line end, which would
            // move the caller's cursor on.
            line = withoutLineEnd(line);
            *text = line.size() > kResponseTextMax ? line.substr(0, kResponseTextMax) : line;
        }
    }
    if (!complete || !readTemplateLine(stream, line) || !startsWith(line, "END_RESPONSES")) {
        std::fclose(stream);
        reportMessage(kSeverityError, kMsgTemplateFormat, "s", kMsgTemplateFormatText, "responses");
        return kTemplateMalformed;
    }
    std::fclose(stream);
    return 0;
}

int prepareRemoteDisplay(const FileEntry& first) {
    RemoteDisplay& display = remoteDisplay();
    if (display.window == 0) return 0;  // no display was opened for this run
    display.entry = first;
    // The form is drawn before processing gives the upload its base name; the caller's
    // "@FILENAME@.@OFEXT@" is to show the name once.
    const std::size_t dot = first.name.rfind('.');
    if (dot != std::string::npos) display.entry.name = first.name.substr(0, dot);
    display.haveEntry = true;
    return readDisplayTemplate(&display.entry);
}

void sendDisplayItem(DisplayItem item, bool passed, const std::string& detail) {
    RemoteDisplay& display = remoteDisplay();
    if (!runState().online() || display.window == 0) return;
    const auto slot = static_cast<std::size_t>(item);
    if (slot >= kCursorSlot) return;
    setState().operationText = detail;
    const DisplaySlot& target = display.slots[slot];
    // Without a marker for the step the position is 0 and the line comes out empty.
    sendDisplay(display.haveEntry ? &display.entry : nullptr, "@->%02d%02d%s", target.row,
                target.column, (passed ? target.passText : target.failText).c_str());
}

void parkRemoteCursor() {
    RemoteDisplay& display = remoteDisplay();
    const DisplaySlot& cursor = display.slots[kCursorSlot];
    if (cursor.row == 0) return;  // no form was drawn
    sendDisplay(nullptr, "\x1b[%d;%df", cursor.row, cursor.column);
    moveLocalDisplay(cursor.row - 1, cursor.column - 1);
}

void closeRemotePort() {
    platform::closeComPort(remoteDisplay().port);
}

}  // namespace krv
