// Form L: online testing and the remote user display.
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"

namespace krv {

namespace {

// The same codes and texts serve the message templates of form M, where the first word filled in
// is "message" instead of "display".
constexpr std::uint16_t kMsgTemplateExtension = 0xE1C0;  // "s": which templates
constexpr const char* kMsgTemplateExtensionText = "The %s templates are named without an extension";
constexpr std::uint16_t kMsgTemplate = 0xE1C1;  // "ss": which template, path
constexpr const char* kMsgTemplateText = "Can't open the %s template '%s'";

}  // namespace

// Every check runs after the values are stored, so a report warns the sysop but takes nothing back
// from the record.
void editOnlineTesting() {
    const FormOutcome outcome = runConfigForm({'L', 9, 8, 17, 70, " L - Online testing ", {}});
    if (!outcome.kept) return;
    const ConfigRecord& cfg = config();
    if (namedWithExtension(cfg.highSpeedTemplate) || namedWithExtension(cfg.lowSpeedTemplate))
        reportMessage(kSeverityError, kMsgTemplateExtension, "s", kMsgTemplateExtensionText,
                      "display");
    // An empty name counts as not found, so a blank template is reported here too, while form M
    // passes over blank ones.
    for (const std::string* name : {&cfg.highSpeedTemplate, &cfg.lowSpeedTemplate})
        if (!pathFound(*name))
            reportMessage(kSeverityError, kMsgTemplate, "ss", kMsgTemplateText, "display",
                          name->c_str());
}

}  // namespace krv
