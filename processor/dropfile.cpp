// Placeholder until the drop-file reader replaces this file: only the missing drop file
// is recognised; nothing is read from a present one yet.
#include "processor/dropfile.h"

#include "common/report.h"
#include "platform/fileops.h"

namespace krv {

OnlineUser& onlineUser() {
    static OnlineUser user;
    return user;
}

int readDropFile() {
    if (!platform::fileExists("PCBOARD.SYS") && !platform::fileExists("DOOR.SYS")) {
        reportProblem(kSeverityError, "Can't locate drop file");
        return kDropFileMissing;
    }
    return 0;
}

}  // namespace krv
