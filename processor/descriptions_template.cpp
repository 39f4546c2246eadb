// The template values of krv2: the run, the caller, the board's identity and the upload.
#include <string>

#include "common/templates.h"
#include "processor/descriptions.h"
#include "processor/dropfile.h"
#include "processor/results.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv {

namespace {

// The switch compares the whole value, so exactly one mode gets a letter; a combination of mode
// bits, or no mode at all, gives 0.
char modeLetter(int mode) {
    switch (mode) {
        case kModeBatch:
            return 'B';
        case kModeOverride:
            return 'O';
        case kModeRetest:
            return 'R';
        case kModeConvert:
            return 'C';
        case kModeUpload:
            return 'U';
        case kModeTest:
            return 'T';
        case kModeAttach:
            return 'A';
        default:
            return 0;
    }
}

// KRV.ID is read once for the program's directory.
const Identity& identity() {
    static std::string loadedFrom;
    static bool loaded = false;
    static Identity names;
    const std::string& dir = runState().programDir;
    // The flag is needed besides the path: with an empty programDir the first call would find it
    // equal to the still empty loadedFrom and never read the names. A changed directory replaces
    // the contents behind references handed out earlier.
    if (!loaded || loadedFrom != dir) {
        names = readIdentity(dir);
        loadedFrom = dir;
        loaded = true;
    }
    return names;
}

}  // namespace

// Overwrites these fields of the one shared context, so a value set in them by hand lasts only
// until the next translateEntryTemplate.
void refreshTemplateContext() {
    const RunState& run = runState();
    const OnlineUser& user = onlineUser();
    TemplateContext& ctx = templateContext();
    ctx.mode = modeLetter(run.runMode);
    ctx.bbsName = identity().bbsName;
    ctx.sysopName = identity().sysopName;
    ctx.userName = user.userName;
    ctx.firstName = user.firstName;
    ctx.conference = user.conference;
    // Either sign of a local session gives 0, even when connectSpeed holds a number: 2400 with
    // localCall set becomes 0.
    ctx.carrier = run.localMode || user.localCall ? 0 : user.connectSpeed;
    ctx.graphics = user.graphics != 0;
    ctx.node = run.workNode;
    // processSet resets the set state at the start of each set, so this text belongs to the
    // current set.
    ctx.operationText = setState().operationText;
    ctx.failText = true;
}

// Takes the values as they stand at the call; newSize of a passed upload, for one, is set only
// after its processing.
TemplateFile templateFileOf(const FileEntry& entry) {
    TemplateFile file;
    file.name = entry.name;
    file.oldExt = entry.oldExt;
    file.newExt = entry.newExt;
    file.originalSize = entry.originalSize;
    file.newSize = entry.newSize;
    file.fileCount = entry.fileCount;
    file.dupPercent = entry.dupPercent;
    file.exeDupPercent = entry.exeDupPercent;
    file.newestDate = entry.newestDate;
    file.oldestDate = entry.oldestDate;
    file.ageMonths = entry.ageMonths;
    file.totalBytes = entry.totalBytes;
    file.imageWidth = entry.imageWidth;
    file.imageHeight = entry.imageHeight;
    file.colorBits = entry.colorBits;
    file.gifLite = (entry.entryFlags & kEntryGifLite) != 0;
    file.failText = reasonText(entry);
    return file;
}

bool translateEntryTemplate(const FileEntry* entry, std::string& line, bool display) {
    // Done on every call, since the set's state changes between uploads.
    refreshTemplateContext();
    if (entry == nullptr) return translateTemplate(nullptr, line, display);
    const TemplateFile file = templateFileOf(*entry);
    return translateTemplate(&file, line, display);
}

}  // namespace krv
