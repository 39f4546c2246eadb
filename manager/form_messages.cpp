// Form M: message processing (the two message templates and the insertion program).
#include <algorithm>

#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "platform/path.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgTemplate = 0xE1C1;  // "ss": which template, path
constexpr const char* kMsgTemplateText = "Can't open the %s template '%s'";
constexpr std::uint16_t kMsgTemplateExtension = 0xE1C0;  // "s": which templates
constexpr const char* kMsgTemplateExtensionText = "The %s templates are named without an extension";
constexpr std::uint16_t kMsgTemplateName = 0xE1D0;  // no arguments
constexpr const char* kMsgTemplateNameText =
    "A message template's name must be at most 5 characters long";
constexpr std::uint16_t kMsgNoInsertCommand = 0xE1D1;  // no arguments
constexpr const char* kMsgNoInsertCommandText =
    "Message templates are set, but no message insertion command";

// The message program adds a number to the template's name, in 8 characters.
constexpr std::size_t kMaxTemplateBase = 5;

// The name of the last component without its extension.
std::size_t baseLength(const std::string& path) {
    const std::string base = platform::baseName(path);
    return std::min(base.size(), base.find('.'));
}

}  // namespace

void editMessages() {
    const FormOutcome outcome = runConfigForm({'M', 9, 3, 16, 75, " M - Message processing ", {}});
    if (!outcome.kept) return;
    ConfigRecord& cfg = config();
    keepReachableErrorlevel(cfg, outcome.before, "messageInsertErrorlevel", "msg insert");
    const std::string* templates[] = {&cfg.userMessageTemplate, &cfg.sysopMessageTemplate};
    for (const std::string* name : templates)
        if (!name->empty() && !pathFound(*name))
            reportMessage(kSeverityError, kMsgTemplate, "ss", kMsgTemplateText, "message",
                          name->c_str());
    if (namedWithExtension(*templates[0]) || namedWithExtension(*templates[1]))
        reportMessage(kSeverityError, kMsgTemplateExtension, "s", kMsgTemplateExtensionText,
                      "message");
    if (baseLength(*templates[0]) > kMaxTemplateBase ||
        baseLength(*templates[1]) > kMaxTemplateBase)
        reportMessage(kSeverityError, kMsgTemplateName, "", kMsgTemplateNameText);
    if (templates[0]->empty() && templates[1]->empty()) return;
    const std::string& command = cfg.messageInsertCommand;
    if (command.empty())
        reportMessage(kSeverityError, kMsgNoInsertCommand, "", kMsgNoInsertCommandText);
    checkCommandLine(command, "msg insert");
}

}  // namespace krv
