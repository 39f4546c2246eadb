// A directory set's file table with its Process and Don't Process boxes, the work
// names of a file, and the online test speed.
#include <algorithm>
#include <cstdint>
#include <map>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/formats.h"
#include "common/report.h"
#include "platform/dirsearch.h"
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

const ProcessDataRecord* findDone(const std::vector<ProcessDataRecord>& done,
                                  const std::string& name, int setIndex) {
    for (const ProcessDataRecord& record : done) {
        if (record.name != name) continue;
        if (record.set == setIndex || (record.flags & (kPdtSlow | kPdtPrivileged))) return &record;
    }
    return nullptr;
}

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

std::vector<FileEntry> buildFileTable(int setIndex, const std::string& directory,
                                      const std::string& pattern,
                                      const std::vector<ProcessDataRecord>& done) {
    NameBox processBox(boxSpec(5, 23), " Process ");
    NameBox skipBox(boxSpec(56, 74), " Don't Process ");

    std::vector<platform::DirEntry> found =
        platform::findFiles(directory, pattern, platform::kAttrNormal);
    std::map<std::string, int> seen;  // upper-case names already taken
    std::vector<FileEntry> table;
    DoneLog doneLog;
    std::vector<std::string> skipped;  // logged after the lines of names already done
    for (const platform::DirEntry& file : found) {
        const std::string name = platform::upperCase(file.name);
        // The table, the work names and the process data hold DOS names; a name that
        // would have to be cut, or that only case tells from another, is not taken.
        if (!platform::fitsDosName(file.name)) {
            skipped.push_back("      Not a DOS file name, skipped:  " + file.name + "\n");
            continue;
        }
        if (!seen.emplace(name, 1).second) {
            skipped.push_back(
                "      Same name as another file but for case, skipped:  " + file.name + "\n");
            continue;
        }
        const ProcessDataRecord* record = findDone(done, name, setIndex);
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
        const std::uint64_t size = std::min<std::uint64_t>(file.size, INT64_MAX);
        entry.originalSize = entry.newSize = static_cast<std::int64_t>(size);
        if (privilegedOnly) entry.entryFlags |= kEntryPrivUser;
        table.push_back(entry);
    }
    doneLog.finish();
    for (const std::string& line : skipped) logPrintf("%s", line.c_str());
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
