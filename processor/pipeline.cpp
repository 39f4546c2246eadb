// One level of the archive pipeline, from the pre-screen to the repack, and the
// recursion into what an archive holds.
#include "processor/pipeline.h"

#include <cstdio>

#include "common/config.h"
#include "common/formats.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/hooks.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "ui/kit.h"

namespace krv {

namespace pipeline {

namespace {

// The nested box.
constexpr int kNestedTop = 9, kNestedLeft = 14, kNestedBottom = 12, kNestedRight = 65;
constexpr std::uint8_t kTitleAttr = 0x0F;

ui::WindowId openNestedBox(const Level& level) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowSpec spec{
        .top = kNestedTop, .left = kNestedLeft, .bottom = kNestedBottom, .right = kNestedRight};
    const ui::WindowId id = kit.open(spec);
    char title[96];
    std::snprintf(title, sizeof title, " Nested %s (Level %d) ",
                  level.format == kFormatPath ? "Path" : "Archive", level.number);
    kit.borderText(title, -1, kTitleAttr);
    if (reportState().debugLevel != 0) logPrintf("\n%s", title);
    statusPrint(" Processing:      %s\n",
                platform::printableName(platform::upperCase(level.fullName)).c_str());
    return id;
}

void splitName(Level& level) {
    level.baseName = level.fullName;
    level.ext.clear();
    const std::size_t dot = level.fullName.rfind('.');
    if (dot != std::string::npos) {
        level.baseName = level.fullName.substr(0, dot);
        level.ext = level.fullName.substr(dot + 1);
    }
}

struct KeptUpload {
    std::string name;
    FILE* stream = nullptr;
};

KeptUpload& keptUpload() {
    static KeptUpload kept;
    return kept;
}

// The kept stream of `name`, now the caller's to close; nullptr when there is none.
FILE* takeUploadStream(const std::string& name) {
    KeptUpload& kept = keptUpload();
    if (kept.stream == nullptr || kept.name != name) {
        dropUploadStream();
        return nullptr;
    }
    FILE* stream = kept.stream;
    kept.stream = nullptr;
    kept.name.clear();
    return stream;
}

// Step of the pre-screen: 100 marks a secured archive, another non-zero value fails.
void prescreen(Level& level, FileEntry& entry) {
    FILE* const opened = level.number == 1 ? takeUploadStream(level.fullName) : nullptr;
    if (level.format < 0 || level.format >= kArchiverSlots) {
        if (opened != nullptr) std::fclose(opened);
        level.result = kFailUnknown;
        return;
    }
    const FormatSettings settings = formatSettingsFrom(config(), true);
    std::int64_t total = 0;
    int screened;
    if (opened != nullptr) {
        screened = prescreenOpenArchive(opened, level.fullName, level.format, settings, &total);
        std::fclose(opened);
    } else {
        screened = prescreenArchive(level.fullName, level.format, settings, &total);
    }
    level.prescreenTotal = total;
    if (screened == kPrescreenStamped) {
        level.secured = true;
        entry.entryFlags |= kEntrySecured;
        if (level.number == 1) statusPrint("  (-AV/secure)");
    } else if (screened != kPrescreenClean) {
        level.result = screened;
    }
}

void sendFormatItem(const Level& level) {
    std::string detail = "Unknown";
    if (level.format >= 0 && level.format < kArchiverSlots) {
        detail = config().archiverExt[static_cast<std::size_t>(level.format)];
    }
    if (level.secured) detail += " (-AV/secure)";
    sendDisplayItem(DisplayItem::Format, level.result >= 0, detail);
}

// The subdirectory level: scan it where it is and report only failures.
int processPathLevel(Level& level, FileEntry& entry) {
    scanDirectory(level, entry);
    return level.result < 0 ? level.result : kResultPathLevel;
}

// Keeps the chain of running levels while a level runs.
class ChainLink {
  public:
    explicit ChainLink(Level& level) { levelChain().push_back(&level); }
    ~ChainLink() { levelChain().pop_back(); }
    ChainLink(const ChainLink&) = delete;
    ChainLink& operator=(const ChainLink&) = delete;
};

// A level deeper than the limits fails before it unpacks anything: an archive nested
// without end would otherwise fill the work disk and the log.
bool tooDeep(const Level& level) {
    int archives = 0;
    for (const Level* l : levelChain()) {
        if (l->format != kFormatPath) ++archives;
    }
    if (level.format != kFormatPath && archives > kMaxArchiveDepth) {
        logPrintf("   Archives nested more than %d levels deep\n", kMaxArchiveDepth);
        return true;
    }
    if (static_cast<int>(levelChain().size()) > kMaxLevels) {
        logPrintf("   Directories nested more than %d levels deep\n", kMaxLevels);
        return true;
    }
    return false;
}

// The directory the uploads start in, held for the way back across the uploads of a
// set and opened again only when they start somewhere else: every closing of a handle
// of an upload directory goes through the locks of every upload held there.
int uploadStartHandle() {
    struct Kept {
        int handle = -1;
        platform::DirectoryId id;
    };
    static Kept& kept = *new Kept;  // ends with the process
    platform::DirectoryId here;
    if (!platform::directoryId(".", here)) return -1;
    if (kept.handle >= 0 && kept.id == here) return kept.handle;
    platform::releaseDirectory(kept.handle);
    kept.handle = platform::holdCurrentDirectory();
    kept.id = here;
    return kept.handle;
}

}  // namespace

std::vector<Level*>& levelChain() {
    static std::vector<Level*> chain;
    return chain;
}

int processLevel(const std::string& name, int format, FileEntry& entry, int number,
                 const std::string& enclosingArchive, std::string* producedName) {
    Level level;
    level.number = number;
    level.format = format;
    level.fullName = name;
    level.fast = runState().online() && config().onlineTestMode == kSpeedFast;
    level.producedName = name;
    level.startDir = platform::currentDirectory();
    level.bytesAtStart = entry.totalBytes;
    const ChainLink link(level);
    ui::WindowId box = 0;
    if (number > 1) box = openNestedBox(level);

    int outcome = 0;
    if (tooDeep(level)) {
        outcome = kFailUnpack;
    } else if (format == kFormatPath) {
        level.archivePath = enclosingArchive;
        // The scan entered it as a subdirectory of the tree.
        level.inTree = platform::directoryId(".", level.unpackId);
        outcome = processPathLevel(level, entry);
    } else {
        level.startHandle = number == 1 ? uploadStartHandle() : platform::holdCurrentDirectory();
        splitName(level);
        if (number == 1 && entry.name == level.fullName) entry.name = level.baseName;
        if (runState().retainDate) {
            level.haveStamp = platform::getFileStamp(level.fullName, level.stamp);
        }
        prescreen(level, entry);
        if (number == 1) {
            statusPrint("\n");
            if (runState().online()) sendFormatItem(level);
        }
        if (level.fast) {
            level.archivePath = level.startDir + level.fullName;
        } else {
            prepareWorkSpace(level, entry);
        }
        if (level.result == 0) unpackLevel(level, entry);
        if (level.result == 0 && !level.fast) removeSpecialEntries(level, entry);
        takeSpecialFile(level, entry);
        if (level.fast) {
            countListing(level, entry);
        } else {
            scanDirectory(level, entry);
        }
        if (number == 1) {
            statusPrint("\r Files:           %d\n EXE files:       %d\n", entry.fileCount,
                        entry.exeCount);
            duplicateVerdict(level, entry);
            ageVerdict(level, entry);
            statusPrint(" Total bytes:     %ld\n", static_cast<long>(entry.totalBytes));
            if (level.result == 0 && entry.fileCount == 0) level.result = kFailEmpty;
        }
        int target = level.format;
        if (level.result == 0) {
            const TargetChoice choice = chooseTarget(targetInputs(level, entry));
            target = choice.format;
            if (number == 1 && choice.setsExt) entry.newExt = choice.newExt;
            if (target != kResultKept && (runState().runMode & kModeRetest) == 0) {
                repackLevel(level, entry, target);
            }
        }
        if (!level.fast) cleanUpWorkSpace(level);
        if (number != 1) platform::releaseDirectory(level.startHandle);
        outcome = level.result != 0 ? level.result : target;
    }

    if (box != 0) ui::Kit::instance().close(box);
    if (producedName != nullptr) *producedName = level.producedName;
    return outcome;
}

}  // namespace pipeline

void keepUploadStream(const std::string& name, FILE* stream) {
    pipeline::KeptUpload& kept = pipeline::keptUpload();
    dropUploadStream();
    kept.name = name;
    kept.stream = stream;
}

void dropUploadStream() {
    pipeline::KeptUpload& kept = pipeline::keptUpload();
    if (kept.stream != nullptr) std::fclose(kept.stream);
    kept.stream = nullptr;
    kept.name.clear();
}

int processArchive(const std::string& name, int format, FileEntry& entry, int level) {
    // The name may be the entry's own, which the first level cuts to its base name.
    const std::string fullName = name;
    const int result =
        pipeline::processLevel(fullName, format, entry, level, std::string(), nullptr);
    dropUploadStream();  // never left open past its upload
    return result;
}

}  // namespace krv
