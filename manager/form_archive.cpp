// Form D: archive processing (nesting, repacking, conversion, the comment template).
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgTemplate = 0xE1C1;  // "ss": which template, path
constexpr const char* kMsgTemplateText = "Can't open the %s template '%s'";

}  // namespace

void editArchiveProcessing() {
    const FormOutcome outcome = runConfigForm({'D', 7, 10, 20, 69, " D - Archive processing ", {}});
    if (!outcome.kept) return;
    const std::string& comment = config().commentTemplate;
    if (!comment.empty() && !pathFound(comment))
        reportMessage(kSeverityError, kMsgTemplate, "ss", kMsgTemplateText, "comment",
                      comment.c_str());
}

}  // namespace krv
