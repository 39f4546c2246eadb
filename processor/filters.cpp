// Filters and TCANs over the file table, the special files, the description lines and
// the unpacked archive.
#include "processor/filters.h"

#include <cstdio>
#include <map>

#include "common/config.h"
#include "common/listfile.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/dropfile.h"
#include "processor/hooks.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv {

namespace {

// A list as last read, kept while its file stays the same: a run looks at the same lists
// for every upload, and a sysop's edit during the run shows in the file's version.
struct KeptList {
    platform::FileVersion version;
    std::vector<std::string> entries;
};

std::map<std::string, KeptList>& keptLists() {
    static std::map<std::string, KeptList> lists;
    return lists;
}

// Reads the list unless the version seen before reading matches the one kept. A file
// changed after that look is seen as changed at the next one; a file stamped just now
// is never kept, as a change within the same stamp would not show.
int loadKeptList(const std::string& path, std::vector<std::string>& entries) {
    std::map<std::string, KeptList>& lists = keptLists();
    platform::FileVersion version;
    bool settled = false;
    const bool known = platform::fileVersion(path, version, settled);
    auto kept = lists.find(path);
    if (known && settled && kept != lists.end() && kept->second.version == version) {
        entries = kept->second.entries;
        return 0;
    }
    if (kept != lists.end()) lists.erase(kept);
    if (loadListFile(path, entries) != 0) return -1;
    if (known && settled) lists[path] = KeptList{version, entries};
    return 0;
}

// The entries of a list, or none after its report when it cannot be opened.
bool readList(const std::string& path, std::uint16_t message, const char* fallback,
              std::vector<std::string>& entries) {
    if (loadKeptList(path, entries) == 0) return true;
    reportMessage(kSeverityError, message, "s", fallback, path.c_str());
    return false;
}

bool readFilterList(const std::string& path, std::vector<std::string>& entries) {
    return readList(path, kMsgFilterList, kMsgFilterListText, entries);
}

bool readTcanList(const std::string& path, std::vector<std::string>& entries) {
    return readList(path, kMsgTcanList, kMsgTcanListText, entries);
}

// Names are compared upper-cased, as the list entries are.
bool anyMatches(const std::vector<std::string>& entries, const std::string& name) {
    const std::string upper = platform::upperCase(name);
    for (const std::string& entry : entries) {
        if (matchPattern(entry, upper) == 0) return true;
    }
    return false;
}

void failTcan(FileEntry& entry, std::uint8_t mark, const char* text) {
    entry.marks |= mark;
    entry.result = kFailTcan;
    setState().operationText = text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The words of a line after its first one, upper-cased.
std::vector<std::string> laterWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    bool first = true;
    while (at < line.size()) {
        while (at < line.size() && isBlank(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !isBlank(line[at])) ++at;
        if (start == at) break;
        if (!first) words.push_back(platform::upperCase(line.substr(start, at - start)));
        first = false;
    }
    return words;
}

bool tcanModes() {
    return (runState().runMode & (kModeBatch | kModeUpload)) != 0;
}

}  // namespace

int isPrivilegedUser() {
    std::vector<std::string> entries;
    if (!readFilterList(config().privUserList, entries)) return -1;
    const std::string& user = onlineUser().userName;
    if (user.empty()) return 0;
    for (const std::string& entry : entries) {
        if (entry == user) return 1;
    }
    return 0;
}

int markPrivilegedFiles(std::vector<FileEntry>& table) {
    std::vector<std::string> entries;
    if (!readFilterList(config().privFileList, entries)) return -1;
    for (FileEntry& entry : table) {
        if (anyMatches(entries, entry.name)) entry.entryFlags |= kEntryPrivFile;
    }
    return 0;
}

int isSpecialProcessFile(const std::string& name) {
    std::vector<std::string> entries;
    if (!readFilterList(config().processList, entries)) return -1;
    return anyMatches(entries, name) ? 1 : 0;
}

int markNeverProcess(std::vector<FileEntry>& table) {
    std::vector<std::string> entries;
    if (!readFilterList(config().noProcessList, entries)) return -1;
    for (FileEntry& entry : table) {
        // Counted once, however many entries name it.
        if (entry.result == kResultNeverProcess || !anyMatches(entries, entry.name)) continue;
        entry.result = kResultNeverProcess;
        ++entry.fileCount;
        entry.totalBytes = entry.originalSize;
        platform::DosStamp stamp;
        if (platform::getFileStamp(entry.name, stamp))
            entry.newestDate = entry.oldestDate = stamp.date;
    }
    return 0;
}

int tcanFilenames(std::vector<FileEntry>& table) {
    std::vector<std::string> entries;
    if (!readTcanList(config().filenameTcanFile, entries)) return -1;
    for (FileEntry& entry : table) {
        if (!entry.privileged() && anyMatches(entries, entry.name))
            failTcan(entry, kMarkTcanName, kOpTextFilename);
    }
    return 0;
}

void tcanSizes(std::vector<FileEntry>& table) {
    const ConfigRecord& cfg = config();
    // A negative limit in a damaged record limits nothing.
    const std::int64_t minimum = cfg.minUploadK > 0 ? std::int64_t{cfg.minUploadK} * 1024 : 0;
    const std::int64_t maximum = cfg.maxUploadK > 0 ? std::int64_t{cfg.maxUploadK} * 1024 : 0;
    for (FileEntry& entry : table) {
        if (entry.privileged()) continue;
        const std::int64_t size = entry.originalSize;
        if (size < minimum)
            failTcan(entry, kMarkTcanMinSize, kOpTextMinSize);
        else if (maximum != 0 && size > maximum)
            failTcan(entry, kMarkTcanMaxSize, kOpTextMaxSize);
    }
}

int tcanDescription(const std::vector<std::string>& lines, FileEntry& entry) {
    std::vector<std::string> entries;
    if (!readTcanList(config().descTcanFile, entries)) return -1;
    std::vector<std::vector<std::string>> words;
    for (const std::string& line : lines) words.push_back(laterWords(line));
    for (const std::string& word : entries) {
        if (word.empty()) continue;  // an empty entry matches nothing
        for (const std::vector<std::string>& onLine : words) {
            for (const std::string& w : onLine) {
                if (w == word) {
                    failTcan(entry, kMarkTcanDesc, kOpTextDescription);
                    return 0;
                }
            }
        }
    }
    return 0;
}

int removeExcludedFiles(FileEntry& entry) {
    const ConfigRecord& cfg = config();
    const bool debug = reportState().debugLevel > 0;
    if (debug) logPrintf("\nProcessing filter '%s'...", cfg.exclusionList.c_str());
    std::vector<std::string> entries;
    if (!readFilterList(cfg.exclusionList, entries)) return -1;
    // An empty entry matches nothing: a list without a pattern has nothing to look for.
    bool anyPattern = false;
    for (const std::string& pattern : entries) anyPattern = anyPattern || !pattern.empty();
    if (!anyPattern) {
        if (debug) logPrintf("OK\n");
        return 0;
    }
    // Only the names of this directory are looked at, and what matches is removed
    // relative to it: an entry cannot reach outside, and a link is removed, not followed.
    std::vector<std::string> removed;
    const int result = platform::removeFilesWhere(
        "", [&entries](const std::string& name) { return anyMatches(entries, name); }, &removed);
    if (!removed.empty()) entry.marks |= kMarkExcluded;
    if (result != 0) logPrintf("   Excluded file(s) could not be removed from the archive\n");
    if (debug) logPrintf("OK\n");
    return static_cast<int>(removed.size());
}

// -- the processing steps' hooks

void applyGeneralFilters(std::vector<FileEntry>& table) {
    if (table.empty()) return;
    const ConfigRecord& cfg = config();
    // An online run handles its one upload: the first record is the caller's.
    if (runState().online() && !cfg.privUserList.empty() && isPrivilegedUser() == 1)
        table.front().entryFlags |= kEntryPrivUser;
    if (!cfg.privFileList.empty()) markPrivilegedFiles(table);
    if (!cfg.noProcessList.empty()) markNeverProcess(table);
    if (tcanModes() && !cfg.filenameTcanFile.empty()) tcanFilenames(table);
    if (tcanModes() && (cfg.minUploadK != 0 || cfg.maxUploadK != 0)) tcanSizes(table);
}

bool isSpecialFile(const std::string& nameWithExt) {
    return isSpecialProcessFile(nameWithExt) == 1;
}

bool applyExclusionList(FileEntry& entry) {
    return removeExcludedFiles(entry) > 0;
}

void applyDescriptionTcan(FileEntry& entry, const std::vector<std::string>& lines) {
    if (!entry.passed() || entry.privileged()) return;
    tcanDescription(lines, entry);
}

}  // namespace krv
