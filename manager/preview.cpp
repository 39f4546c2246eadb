// The template preview: the display template read and shown as krv2 shows it to a
// caller, on made-up data.
#include "manager/preview.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/report.h"
#include "manager/startup.h"
#include "manager/state.h"
#include "platform/fileops.h"
#include "ui/kit.h"

namespace krv {

namespace {

// The window of krv2's remote display: rows 4 to 24, the full width.
constexpr int kPreviewTop = 4;
constexpr int kPreviewBottom = 24;
constexpr std::uint8_t kPreviewAttr = 0x07;
constexpr std::uint8_t kPreviewBorderAttr = 0x0B;
constexpr std::uint8_t kPreviewTitleAttr = 0x0E;
constexpr int kTitleColumn = 2;

constexpr int kMaxFormLines = 18;
constexpr std::size_t kResponseTextMax = 49;
constexpr std::size_t kDisplayLineMax = 255;
constexpr int kTicksPerSecond = 18;

constexpr std::uint16_t kMsgTemplateFormat = 0xE1C2;  // "s": section
constexpr const char* kMsgTemplateFormatText = "Display template %s section is invalid";

// What "@OPTEXT@" shows at each step: the format, the unpacker, the tester, the
// duplicate percentages, the age, the packer and the last checks.
constexpr std::array<const char*, kStepSlots> kStepTexts = {
    "ZIP", "PKUNZIP.EXE", "F-PROT.EXE", "0%/0%", "0", "PKZIP.EXE", ""};
constexpr int kTesterStep = 2;
constexpr int kPackerStep = 5;
constexpr std::uint8_t kOnlineFast = 1;
constexpr std::uint8_t kOnlineSlow = 3;

// One line of a template file (at most 254 characters, the rest of a longer one
// skipped), with "\n" when it had a line end; false at the end of the file.
bool readLine(FILE* stream, std::string& line) {
    line.clear();
    bool any = false;
    bool ended = false;
    for (int c; (c = std::fgetc(stream)) != EOF;) {
        any = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (line.size() < kDisplayLineMax - 1) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (ended) line.push_back('\n');
    return any;
}

bool startsWith(const std::string& line, const char* word) {
    return line.compare(0, std::strlen(word), word) == 0;
}

// Translates one line as the caller's display gets it and shows it in the window.
void show(const TemplateFile& file, std::string text) {
    if (text.size() > kDisplayLineMax) text.resize(kDisplayLineMax);
    translateTemplate(&file, text, true);
}

// The steps' first response lines, read after the form; false when the section is
// missing, short, or not closed.
bool readResponses(FILE* stream, std::array<std::string, kStepSlots>& responses) {
    std::string line;
    bool found = false;
    while (!found && readLine(stream, line)) found = startsWith(line, "BEGIN_RESPONSES");
    if (!found) return false;
    for (std::string& response : responses) {
        for (int half = 0; half < 2; ++half) {
            if (!readLine(stream, line)) return false;
            // Shown where the step's marker was: without the line end, which would move
            // the cursor on.
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (line.size() > kResponseTextMax) line.resize(kResponseTextMax);
            if (half == 0) response = line;
        }
    }
    return readLine(stream, line) && startsWith(line, "END_RESPONSES");
}

// Shows the template; the window is open. 0, or 1 after a reported problem.
int showTemplate(FILE* stream, const TemplateFile& file) {
    ui::Kit& kit = ui::Kit::instance();
    stepPositions() = {};
    std::string line;
    bool found = false;
    while (!found && readLine(stream, line)) found = startsWith(line, "BEGIN_FORM");
    int formLines = 0;
    bool ended = false;
    while (found && readLine(stream, line)) {
        if (startsWith(line, "END_FORM")) {
            ended = true;
            break;
        }
        // The CR brings the cursor back to column 1, as on the caller's screen.
        show(file, line + "\r");
        ++formLines;
    }
    // Said of the form, as krv2 says it: a form without its bounds or too long.
    if (!ended || formLines > kMaxFormLines) {
        reportMessage(kSeverityError, kMsgTemplateFormat, "s", kMsgTemplateFormatText, "form");
        return 1;
    }
    std::array<std::string, kStepSlots> responses;
    if (!readResponses(stream, responses)) {
        reportMessage(kSeverityError, kMsgTemplateFormat, "s", kMsgTemplateFormatText, "responses");
        return 1;
    }
    const std::array<StepPosition, kStepSlots> at = stepPositions();
    const std::uint8_t mode = config().onlineTestMode;
    for (int step = 0; step < kStepSlots; ++step) {
        if (step == kTesterStep && mode == kOnlineFast) continue;
        if (step == kPackerStep && mode != kOnlineSlow) continue;
        const auto slot = static_cast<std::size_t>(step);
        templateContext().operationText = kStepTexts[slot];
        // Without a marker for the step the position is 0 and the line comes out empty.
        char text[kDisplayLineMax + 1];
        std::snprintf(text, sizeof text, "@->%02d%02d%s", at[slot].row, at[slot].col,
                      responses[slot].c_str());
        show(file, text);
        kit.refresh();
        sleepTicks(reportState().osIndex, kTicksPerSecond);
    }
    kit.gotoXY(formLines, 0);
    return 0;
}

}  // namespace

TemplateFile previewSampleFile() {
    TemplateFile file;
    // The base name: the display shows the upload as "@FILENAME@.@OFEXT@".
    file.name = "UPLOAD";
    file.oldExt = "ZIP";
    file.newExt = "ZIP";
    file.originalSize = 131072;
    file.newSize = 129024;
    file.fileCount = 10;
    file.totalBytes = 524288;
    file.imageWidth = 1024;
    file.imageHeight = 768;
    file.colorBits = 24;
    return file;
}

void setPreviewContext(const std::string& programDir) {
    const Identity names = readIdentity(programDir);
    TemplateContext& ctx = templateContext();
    ctx = TemplateContext{};
    ctx.mode = 'U';
    ctx.bbsName = names.bbsName;
    ctx.sysopName = names.sysopName;
    ctx.userName = "JOE USER";
    ctx.firstName = "Joe";
    ctx.conference = 1;
    ctx.carrier = 28800;
    ctx.graphics = true;
    ctx.failText = false;  // no upload has failed
    colourState() = ColourState{};
}

int previewTemplate(const std::string& path) {
    ui::Kit& kit = ui::Kit::instance();
    setPreviewContext(managerState().homeDir);
    const TemplateFile file = previewSampleFile();
    const ui::WindowId window = kit.open({kPreviewTop, 0, kPreviewBottom, 79, ui::kBorderSingle,
                                          kPreviewAttr, kPreviewBorderAttr, -1});
    if (window == 0) return 1;
    kit.borderText(" Template Preview ", kTitleColumn, kPreviewTitleAttr);
    // Retrying helps a template that is being edited, never one that is not there.
    FILE* stream = platform::fileExists(path) && !platform::isDirectory(path)
                       ? openWithRetry(path, "rt", platform::Share::DenyWrite)
                       : nullptr;
    int status = 1;
    if (stream == nullptr) {
        reportMessage(kSeverityError, kMsgTemplateOpen, "ss", kMsgTemplateOpenText, "display",
                      path.c_str());
    } else {
        status = showTemplate(stream, file);
        std::fclose(stream);
        if (status == 0) pauseForUser();
    }
    kit.close(window);
    return status;
}

}  // namespace krv
