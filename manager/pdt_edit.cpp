// Initialisation and editing of the process data file.
#include "manager/pdt_edit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/report.h"
#include "manager/ads_maint.h"
#include "manager/operations.h"
#include "manager/progress.h"
#include "manager/startup.h"
#include "manager/state.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/replace.h"
#include "ui/kit.h"
#include "ui/picklist.h"

namespace krv {

namespace {

// Builds the process data file from scratch and deletes tagged entries from it, in both cases
// composing the complete new contents in memory before swapping them in. holdForRewrite takes the
// exclusive hold, reads what is there and refuses while a pack is pending; replaceHeld writes the
// result and releases the hold. Contents are collected or compared only between these two calls.
// The editor lets go of the file while its list is on screen, so rewriteWithoutTagged reconciles
// that earlier copy with the present file.
constexpr std::uint16_t kMsgProcessData = 0xE1E0;  // "s": init, edit, edit rebuild
constexpr const char* kMsgProcessDataText = "Can't access the process data file (%s)";
constexpr std::uint16_t kMsgEmpty = 0xE1E1;  // warning
constexpr const char* kMsgEmptyText = "The process data file holds no entries";
constexpr std::uint16_t kMsgPackPending = 0xE1E2;
constexpr const char* kMsgPackPendingText =
    "Process data file: a pack runs or was cut short; nothing changed";
constexpr std::uint16_t kMsgChanged = 0xE1E3;
constexpr const char* kMsgChangedText =
    "Process data file changed meanwhile: nothing deleted, edit again";
constexpr std::uint16_t kMsgWrite = 0xE1E4;  // "s": the reason
constexpr const char* kMsgWriteText = "Can't write the process data file (%s)";

// As long as krv2 waits for the file (the retries of an open).
constexpr int kHoldWaitMs = 10000;

void reportAccess(const char* what) {
    reportMessage(kSeverityError, kMsgProcessData, "s", kMsgProcessDataText, what);
}

// A zero from fread means either the end or a failure, so only ferror tells a complete read from
// one cut short; after false, bytes may hold a part of the file.
bool readAll(FILE* stream, std::string& bytes) {
    bytes.clear();
    char block[16 << 10];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, stream)) > 0) bytes.append(block, n);
    return !std::ferror(stream);
}

// A pack runs on (or was cut short with) its work file beside the process data file; its
// records come back into the file when it ends, so the file is not to be rewritten now.
bool packPending(const std::string& path) {
    return platform::fileExists(platform::dirPart(platform::resolvePath(path)) + kPdtPackWorkName);
}

// The file held exclusively, the latest under its name (made empty when missing), with
// its contents. nullptr after reporting with `what`.
FILE* holdForRewrite(const std::string& path, const char* what, std::string& bytes) {
    FILE* held = nullptr;
    // A second pass is needed only when the file appears between the existence check and the
    // creation: it is then opened instead. A success or any other failure leaves through the
    // break.
    for (int attempt = 0; held == nullptr && attempt < 2; ++attempt) {
        if (platform::fileExists(path)) {
            held = platform::openForReplace(path, kHoldWaitMs);
        } else {
            held = platform::createNewFile(path, "w+b", platform::Share::Exclusive);
            // Made by a krv2 in the same moment: held like any existing file.
            if (held == nullptr && errno == EEXIST) continue;
        }
        break;
    }
    if (held == nullptr) {
        noteOpenFailure(path, errno);
        reportAccess(what);
        return nullptr;
    }
    if (!readAll(held, bytes)) {
        std::fclose(held);
        reportAccess(what);
        return nullptr;
    }
    // Asked only after the hold is taken: packs take the same hold, so none can start between this
    // check and the replacement.
    if (packPending(path)) {
        std::fclose(held);
        reportMessage(kSeverityError, kMsgPackPending, "", kMsgPackPendingText);
        return nullptr;
    }
    // The caller now owns the stream and must close it or hand it to replaceHeld.
    return held;
}

// Replaces the held file; the hold ends either way. false after reporting.
bool replaceHeld(FILE* held, const std::string& path, const std::string& bytes) {
    // The new contents go in by name while the old file is still held, so a waiting krv2 can't
    // append to it before the swap is done.
    const int rc = platform::replaceFileContents(path, bytes.data(), bytes.size());
    // Saved before fclose, which may set errno itself and so change the reason reported below.
    const int error = errno;
    std::fclose(held);
    if (rc != 0) {
        reportMessage(kSeverityError, kMsgWrite, "s", kMsgWriteText, std::strerror(error));
        return false;
    }
    return true;
}

std::string originalExtension(const std::string& name) {
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

}  // namespace

// Fixed widths keep the rows under the list's title: README.TXT of set 3 with only kPdtFailed set
// ends in 3 TXT Y n n. A set number above 999 widens its row.
std::string processDataEntry(const ProcessDataRecord& record) {
    const auto yes = [&](std::uint8_t bit) { return (record.flags & bit) != 0 ? 'Y' : 'n'; };
    char line[64];
    std::snprintf(line, sizeof line, " %-12s %3u %3s %c %c %c ",
                  platform::printableName(record.name).c_str(), static_cast<unsigned>(record.set),
                  platform::printableName(record.oldExt).c_str(), yes(kPdtFailed),
                  yes(kPdtPrivileged), yes(kPdtSlow));
    return line;
}

bool rewriteWithoutTagged(const std::string& snapshot, const std::string& current,
                          const std::vector<bool>& tagged, std::string& result) {
    // A file that has become shorter also fails here, because compare then sees fewer bytes than
    // the snapshot has. A longer one passes only if the old bytes are still in place.
    if (current.compare(0, snapshot.size(), snapshot) != 0) return false;
    result.clear();
    // The division leaves out a torn end. With three whole records and a few loose bytes, the
    // second tagged and one record appended since, the result is records one and three followed by
    // the appended one.
    const std::size_t records = snapshot.size() / kPdtRecordSize;
    for (std::size_t i = 0; i < records; ++i) {
        if (i < tagged.size() && tagged[i]) continue;
        result.append(snapshot, i * kPdtRecordSize, kPdtRecordSize);
    }
    // Starts at the snapshot's full size, torn bytes included, so that those bytes are not carried
    // over in front of the appended records. With nothing appended this adds nothing.
    result.append(current, snapshot.size(), std::string::npos);
    return true;
}

bool collectProcessData(const std::string& configPath, std::vector<ProcessDataRecord>& records,
                        const std::function<void(std::size_t, std::size_t)>& setDone) {
    records.clear();
    FILE* stream = openWithRetry(configPath, "rb", platform::Share::DenyWrite);
    if (stream == nullptr) return false;
    std::vector<DirectorySet> sets;
    const int read = readDirectorySets(stream, sets);
    std::fclose(stream);
    if (read != kDirSetsOk) return false;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const std::string source = withTrailingSlash(sets[i].sourceDir);
        for (const platform::DirEntry& entry :
             platform::findFiles(source, "*.*", platform::kAttrNormal)) {
            const std::string name = platform::upperCase(entry.name);
            if (!platform::fitsDosName(name)) {
                logPrintf("      Not a DOS file name, not recorded:  %s%s\n", source.c_str(),
                          platform::printableName(entry.name).c_str());
                continue;
            }
            records.push_back(
                {name, originalExtension(name), static_cast<std::uint16_t>(i + 1), 0});
        }
        if (setDone) setDone(i + 1, sets.size());
    }
    return true;
}

// Returns 0 or 1, which the command-line dispatch turns into its errorlevel. The former contents
// are read while taking the hold but not used: the new file comes from the directories alone, so
// flags recorded earlier are gone.
int initProcessData() {
    const std::string& path = config().processDataFile;
    OperationProgress progress("Initializing the process data file");
    progress.phase("Reading the source directories");
    std::string old;
    FILE* held = holdForRewrite(path, "init", old);
    if (held == nullptr) {
        progress.finish(true, "Process data file left as it was");
        return 1;
    }
    // Read under the hold, so that no krv2 records a file in between.
    std::vector<ProcessDataRecord> records;
    if (!collectProcessData(
            managerState().configPath, records,
            [&](std::size_t done, std::size_t total) { progress.advance(done, total); })) {
        std::fclose(held);
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "read");
        progress.finish(true, "Process data file left as it was");
        return 1;
    }
    // Sized in full first, so each record is encoded in place at its index times the record size.
    // Without records an empty file is written.
    std::string bytes(records.size() * kPdtRecordSize, '\0');
    for (std::size_t i = 0; i < records.size(); ++i) {
        encodeProcessDataRecord(records[i],
                                reinterpret_cast<std::uint8_t*>(bytes.data()) + i * kPdtRecordSize);
    }
    progress.phase("Writing the process data file");
    // Closes held on success and failure alike, so neither path below may close it again.
    if (!replaceHeld(held, path, bytes)) {
        progress.finish(true, "Process data file left as it was");
        return 1;
    }
    logPrintf("   Process data file initialization successful\n");
    char line[80];
    std::snprintf(line, sizeof line, "Processing:  COMPLETE!  (%zu entries)", records.size());
    finishWithPause(progress, false, line);
    return 0;
}

void initProcessDataItem() {
    initProcessData();
}

void editProcessData() {
    const std::string& path = config().processDataFile;
    // Exclusive, so that the snapshot is not taken in the middle of a krv2 append.
    FILE* stream = openWithRetry(path, "rb", platform::Share::Exclusive);
    if (stream == nullptr) {
        reportAccess("edit");
        return;
    }
    std::string snapshot;
    const bool read = readAll(stream, snapshot);
    // Released before the list opens: krv2 can go on appending however long the user takes, and
    // the second read under the hold picks that up.
    std::fclose(stream);
    if (!read) {
        reportAccess("edit");
        return;
    }
    const std::size_t count = snapshot.size() / kPdtRecordSize;
    if (count == 0) {
        reportMessage(kSeverityWarning, kMsgEmpty, "", kMsgEmptyText);
        return;
    }
    std::vector<std::string> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back(processDataEntry(decodeProcessDataRecord(
            reinterpret_cast<const std::uint8_t*>(snapshot.data()) + i * kPdtRecordSize)));
    }

    ui::Kit& kit = ui::Kit::instance();
    ui::ListSpec spec;
    spec.window = {11, 22, kit.rows() - 4, 57, ui::kBorderSingle, 0x1F, 0x1E, 0x08};
    spec.title = " Filename    Dir OExt F P S ";
    spec.bottom = " SPACE-Tag  ENTER-Go  ESC-Abort ";
    spec.help = 0x0E20;
    // Index i means the same record in tags, in entries and in the snapshot, so none of them may
    // be sorted or filtered separately.
    std::vector<bool> tags(count, false);
    // Leaves before the log line and the hold, so an abandoned list changes nothing. A list
    // confirmed without tags goes on and still rewrites the file.
    if (!ui::tagList(spec, entries, tags)) return;

    logPrintf("   Edited process data file\n");
    OperationProgress progress("Writing New Process Data File");
    std::string current;
    FILE* held = holdForRewrite(path, "edit rebuild", current);
    if (held == nullptr) {
        progress.finish(true, "Process data file left as it was");
        return;
    }
    std::string bytes;
    if (!rewriteWithoutTagged(snapshot, current, tags, bytes)) {
        std::fclose(held);
        reportMessage(kSeverityError, kMsgChanged, "", kMsgChangedText);
        progress.finish(true, "Process data file left as it was");
        return;
    }
    if (!replaceHeld(held, path, bytes)) {
        progress.finish(true, "Process data file left as it was");
        return;
    }
    // Logged only after the replacement succeeded, so the log does not claim deletions that
    // failed.
    std::size_t deleted = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!tags[i]) continue;
        ++deleted;
        logPrintf("      '%s' deleted\n", entries[i].c_str());
    }
    if (snapshot.size() % kPdtRecordSize != 0)
        logPrintf("      A torn entry at the end of the file was dropped\n");
    char line[80];
    std::snprintf(line, sizeof line, "Processing:  COMPLETE!  (%zu entries deleted)", deleted);
    finishWithPause(progress, false, line);
}

}  // namespace krv
