// A directory set's file table with its Process and Don't Process boxes, the work
// names of a file, and the online test speed.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/formats.h"
#include "common/report.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/path.h"
#include "processor/driver_sets.h"
#include "processor/dupdata.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "ui/kit.h"

namespace krv {

namespace {

// One of the two name boxes. The kit prints into the active window only, and both
// boxes are open at once, so each keeps its own lines and draws them directly.
class NameBox {
  public:
    NameBox(const ui::WindowSpec& spec, const char* title) : spec_(spec) {
        ui::Kit& kit = ui::Kit::instance();
        id_ = kit.open(spec);
        kit.borderText(title, -1, spec.borderAttr);
    }
    ~NameBox() { ui::Kit::instance().close(id_); }
    NameBox(const NameBox&) = delete;
    NameBox& operator=(const NameBox&) = delete;

    void add(const std::string& name) {
        lines_.push_back("  " + name);
        const int rows = spec_.bottom - spec_.top - 1;
        const int width = spec_.right - spec_.left - 1;
        const std::size_t first =
            lines_.size() > static_cast<std::size_t>(rows) ? lines_.size() - rows : 0;
        ui::Kit& kit = ui::Kit::instance();
        for (int row = 0; row < rows; ++row) {
            std::string text = first + row < lines_.size() ? lines_[first + row] : "";
            text.resize(static_cast<std::size_t>(width), ' ');
            kit.putText(spec_.top + 1 + row, spec_.left + 1, text, spec_.textAttr);
        }
    }

  private:
    ui::WindowSpec spec_;
    ui::WindowId id_ = 0;
    std::vector<std::string> lines_;
};

ui::WindowSpec boxSpec(int left, int right) {
    const ui::WindowSpec spec{.top = 12,
                              .left = left,
                              .bottom = 22,
                              .right = right,
                              .textAttr = 0x1F,
                              .borderAttr = 0x1F};
    return spec;
}

// The "Already processed" log lines: four names a line.
class DoneLog {
  public:
    void add(const std::string& name) {
        if (!config().verboseLog) return;
        if (onLine_ == 0)
            logPrintf("      Already processed:  %-12s", name.c_str());
        else
            logPrintf("  %-12s", name.c_str());
        if (++onLine_ == 4) {
            logPrintf("\n");
            onLine_ = 0;
        }
    }
    void finish() {
        if (onLine_ > 0) logPrintf("\n");
        onLine_ = 0;
    }

  private:
    int onLine_ = 0;
};

// The process data records of the names in the directory, each name's records in file
// order: one pass over the records, then one lookup per file, however long the file is
// beside the directory.
class DoneIndex {
  public:
    DoneIndex(const std::vector<ProcessDataRecord>& done,
              const std::vector<platform::DirEntry>& found) {
        if (done.empty()) return;
        std::unordered_set<std::string> present;
        present.reserve(found.size());
        for (const platform::DirEntry& file : found) present.insert(platform::upperCase(file.name));
        for (const ProcessDataRecord& record : done)
            if (present.count(record.name) != 0) byName_[record.name].push_back(&record);
    }

    // The first record of the name that makes the file done in this set.
    const ProcessDataRecord* find(const std::string& name, int setIndex) const {
        const auto it = byName_.find(name);
        if (it == byName_.end()) return nullptr;
        for (const ProcessDataRecord* record : it->second)
            if (record->set == setIndex || (record->flags & (kPdtSlow | kPdtPrivileged)))
                return record;
        return nullptr;
    }

  private:
    std::unordered_map<std::string, std::vector<const ProcessDataRecord*>> byName_;
};

}  // namespace

std::string fileNameWithExt(const std::string& name, const std::string& ext) {
    return ext.empty() ? name : name + "." + ext;
}

std::string dupDataPathFor(const FileEntry& entry) {
    return dupDataFilePath(entry);
}

std::vector<std::string> nodeWorkDirectories() {
    const std::string base = withTrailingSlash(config().dataWorkDir);
    const std::string& tag = runState().nodeTag;
    return {base + "$DAT" + tag, base + "$DSC" + tag, base + "$DIZ" + tag};
}

namespace {

// What has gone into this run's log about names: each line once per run.
std::set<std::string>& loggedSkips() {
    static std::set<std::string> logged;
    return logged;
}
std::set<std::string>& loggedSpellings() {
    static std::set<std::string> logged;
    return logged;
}

void logSpellingChoice(const std::string& written, const std::string& taken, int spellings) {
    if (!loggedSpellings().insert(written).second) return;
    logPrintf("      %d files named '%s' but for case, took '%s'\n", spellings,
              platform::printableName(written).c_str(), platform::printableName(taken).c_str());
}

}  // namespace

void startNameReports() {
    // Start-up begins the reports and the driver asks again: a spelling is named once in
    // the process, a skipped name once in each driver's run.
    loggedSkips().clear();
    platform::setSpellingReport(logSpellingChoice);
}

std::vector<platform::FileHold>& uploadHolds() {
    // Never destroyed: holds still taken at exit end with the process.
    static std::vector<platform::FileHold>& holds = *new std::vector<platform::FileHold>;
    return holds;
}

void releaseUploadHolds() {
    platform::FileHold::releaseAll(uploadHolds());
}

namespace {

// A skip line goes into the log once per run, however many sets look at the directory.
void logSkipOnce(const std::string& directory, const std::string& line) {
    if (loggedSkips().insert(directory + '\n' + line).second) logPrintf("%s", line.c_str());
}

// Why a file found in the directory is not taken, or "" when it may be.
std::string reasonToSkip(const platform::DirEntry& file, int spellings) {
    if (file.attributes & platform::kAttrSpecial) return "Not a regular file, skipped:  ";
    // The table, the work names and the process data hold DOS names; a name that would
    // have to be cut, or that holds characters a DOS name cannot hold, is not taken.
    if (!platform::fitsDosName(file.name)) return "Not a DOS file name, skipped:  ";
    // To the BBS these are one file; which one a name means cannot be told.
    if (spellings > 1) return "Same name as another file but for case, skipped:  ";
    return {};
}

// Takes the hold on an upload; "" when held, else the log line's text.
std::string holdUpload(const std::string& path, platform::FileHold& hold) {
    switch (hold.take(path)) {
        case platform::FileHold::kHeld:
            return {};
        case platform::FileHold::kHeldElsewhere:
            return "In use by another run, skipped:  ";
        case platform::FileHold::kNotRegular:
            return "Not a regular file, skipped:  ";
        case platform::FileHold::kMissing:
            return "Gone before it could be taken, skipped:  ";
        case platform::FileHold::kFailed:
        default:
            return std::string("Can't be opened (") + std::strerror(errno) +
                   "), left for a later run:  ";
    }
}

}  // namespace

std::vector<FileEntry> buildFileTable(int setIndex, const std::string& directory,
                                      const std::string& pattern,
                                      const std::vector<ProcessDataRecord>& done) {
    // The previous set's uploads have been disposed of.
    releaseUploadHolds();
    NameBox processBox(boxSpec(5, 23), " Process ");
    NameBox skipBox(boxSpec(56, 74), " Don't Process ");

    const std::vector<platform::DirEntry> found =
        platform::findFiles(directory, pattern, platform::kAttrNormal | platform::kAttrSpecial);
    std::map<std::string, int> spellings;  // upper-case name -> files so named
    for (const platform::DirEntry& file : found) ++spellings[platform::upperCase(file.name)];
    const std::string onDiskDir =
        directory.empty() ? std::string() : withTrailingSlash(platform::resolvePath(directory));

    // Each upload this run is to process is held from here until the set is done, so
    // that a second run at the same time leaves it alone.
    struct Candidate {
        std::string name;
        const platform::DirEntry* file;
        const ProcessDataRecord* record;
    };
    std::vector<Candidate> candidates;
    std::vector<platform::FileHold>& holds = uploadHolds();
    std::vector<std::string> skipped;  // logged after the lines of names already done
    const DoneIndex doneIndex(done, found);
    for (const platform::DirEntry& file : found) {
        const std::string name = platform::upperCase(file.name);
        if (const std::string reason = reasonToSkip(file, spellings[name]); !reason.empty()) {
            skipped.push_back("      " + reason + platform::printableName(file.name) + "\n");
            continue;
        }
        const ProcessDataRecord* record = doneIndex.find(name, setIndex);
        const bool privilegedOnly =
            record != nullptr && (record->flags & kPdtPrivileged) && !(record->flags & kPdtSlow);
        if (record == nullptr || privilegedOnly) {
            platform::FileHold hold;
            if (const std::string reason = holdUpload(onDiskDir + file.name, hold);
                !reason.empty()) {
                skipped.push_back("      " + reason + name + "\n");
                continue;
            }
            holds.push_back(std::move(hold));
        }
        candidates.push_back({name, &file, record});
    }

    // A run that finished with an upload between the loading of the records and the
    // hold has recorded it by now: what is done is looked up again for what is held.
    std::vector<ProcessDataRecord> doneSince;
    RunState& run = runState();
    if (!holds.empty() && (run.runMode & (kModeBatch | kModeOverride))) {
        std::unordered_set<std::string> held;
        for (const Candidate& candidate : candidates)
            if (candidate.record == nullptr) held.insert(candidate.name);
        if (!held.empty() &&
            loadProcessData(config().processDataFile, setIndex, run.runMode == kModeOverride, held,
                            doneSince) != kPdtOk)
            doneSince.clear();
    }

    const DoneIndex doneSinceIndex(doneSince, found);

    std::vector<FileEntry> table;
    DoneLog doneLog;
    for (Candidate& candidate : candidates) {
        const std::string& name = candidate.name;
        if (candidate.record == nullptr) candidate.record = doneSinceIndex.find(name, setIndex);
        const ProcessDataRecord* record = candidate.record;
        const bool privilegedOnly =
            record != nullptr && (record->flags & kPdtPrivileged) && !(record->flags & kPdtSlow);
        if (record != nullptr && !privilegedOnly) {
            skipBox.add(name);
            doneLog.add(name);
            continue;
        }
        processBox.add(name);
        FileEntry entry;
        entry.name = name;
        const std::size_t dot = name.find('.');
        entry.oldExt = dot == std::string::npos ? "" : name.substr(dot + 1, 3);
        entry.newExt = entry.oldExt;
        entry.oldestDate = 0x7FFF;
        const std::uint64_t size = std::min<std::uint64_t>(candidate.file->size, INT64_MAX);
        entry.originalSize = entry.newSize = static_cast<std::int64_t>(size);
        if (privilegedOnly) entry.entryFlags |= kEntryPrivUser;
        table.push_back(entry);
    }
    doneLog.finish();
    for (const std::string& line : skipped) logSkipOnce(onDiskDir, line);
    std::sort(table.begin(), table.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    sleepTicks(reportState().osIndex, reportState().pauseTicks);
    return table;
}

const char* testSpeedName(int speed) {
    switch (speed) {
        case kSpeedFast:
            return "Fast";
        case kSpeedNormal:
            return "Normal";
        case kSpeedSlow:
            return "Slow";
        default:
            return "";
    }
}

bool chooseTestSpeed(const FileEntry& entry, int runMode, ConfigRecord& cfg) {
    const int before = cfg.onlineTestMode;
    // The limits are unsigned 32-bit; the size is compared in full.
    const auto size = static_cast<std::uint64_t>(entry.originalSize < 0 ? 0 : entry.originalSize);
    if (cfg.onlineTestMode == kSpeedSlow &&
        (runMode != kModeUpload ||
         (cfg.maxSlowModeSize != 0 && size > static_cast<std::uint32_t>(cfg.maxSlowModeSize))))
        cfg.onlineTestMode = kSpeedNormal;
    if (cfg.onlineTestMode == kSpeedNormal && cfg.maxNormalModeSize != 0 &&
        size > static_cast<std::uint32_t>(cfg.maxNormalModeSize))
        cfg.onlineTestMode = kSpeedFast;
    if (cfg.onlineTestMode == kSpeedFast) {
        const bool listable =
            entry.format >= 0 && entry.format < cfg.archiverCount &&
            entry.format < kArchiverSlots &&
            (cfg.archiverExt[entry.format] == "ZIP" || cfg.archiverExt[entry.format] == "ARJ");
        if (!listable) cfg.onlineTestMode = kSpeedNormal;
    }
    return cfg.onlineTestMode != before;
}

}  // namespace krv
