// The editors and the command shell of the configuration forms.
#include "manager/shell.h"

#include "common/config.h"
#include "common/report.h"
#include "common/runner.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/system.h"
#include "ui/keys.h"

namespace krv {

namespace {

constexpr const char* kFileToken = "@FILE@";
constexpr const char* kDefaultShell = "/bin/sh";
constexpr const char* kDefaultPrompt = "$ ";

std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// A shell that takes its prompt from the environment shows that it runs inside the
// manager; the mark is put in front once.
void markShellPrompt() {
    const std::string prompt = platform::getEnv("PS1").value_or(kDefaultPrompt);
    if (prompt.rfind(kShellPromptMark, 0) == 0) return;
    platform::setEnv("PS1", kShellPromptMark + prompt);
}

}  // namespace

int editFieldFile(int key, const std::string& fileName) {
    const ConfigRecord& cfg = config();
    const CommandArgs words =
        tokenizeCommand(key == ui::kKeyF3 ? cfg.graphicsEditor : cfg.textEditor);
    RunCommand command = makeCommand(words.words);
    const std::string name = withoutTrailingBlanks(fileName);
    if (!name.empty()) {
        // The editor does not share our resolver: it gets the name as it is on disk, or,
        // for a file still to be written, in the directory as it is on disk.
        const std::string onDisk = platform::fileExists(name) ? platform::resolvePath(name)
                                                              : platform::resolveForCreate(name);
        RunWord saved;
        int savedIndex = 0;
        substituteToken(command, kFileToken, onDisk, saved, savedIndex);
    }
    const int result = runInteractive(command, 0, " Editor ");
    // A run ending from outside is not the editor's fault (the log says why).
    if (result != 0 && platform::stopSignal() == 0)
        reportProblem(kSeverityError, "%s", kEditorFailedText);
    return result;
}

int openShell() {
    const std::string comspec = platform::getEnv("COMSPEC").value_or("");
    const std::string program = comspec.empty() ? kDefaultShell : comspec;
    markShellPrompt();
    const int result = runInteractive(makeCommand({program}), std::nullopt, " DOS Shell ");
    if (result < 0 && platform::stopSignal() == 0)
        reportProblem(kSeverityError, "%s", kShellFailedText);
    return result;
}

}  // namespace krv
