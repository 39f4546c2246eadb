// Load, append and pack of the process data file.
#include "common/pdt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/system.h"

namespace krv {

namespace {

inline constexpr std::uint16_t kMsgProcessData = 0xE1E0;  // "s": load, update or pack
inline constexpr const char* kMsgProcessDataText = "Can't access the process data file (%s)";
// A load that meets another node's pack waits for it, for at most about ten seconds, as
// long as the database lock is waited for (a pack's flush to a busy disk can take
// seconds); then the file under the name is read, held or not, as before.
inline constexpr int kLoadAttempts = 500;
inline constexpr int kLoadWaitMs = 20;

void reportProcessData(const char* what) {
    reportMessage(kSeverityError, kMsgProcessData, "s", kMsgProcessDataText, what);
}

std::string fieldText(const std::uint8_t* field, std::size_t width) {
    std::size_t length = 0;
    while (length < width && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool readRecord(FILE* stream, std::uint8_t* bytes) {
    return std::fread(bytes, 1, kPdtRecordSize, stream) == static_cast<std::size_t>(kPdtRecordSize);
}

std::uint16_t recordSet(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[17] | (bytes[18] << 8));
}

std::string packWorkPath(const std::string& resolved) {
    return platform::dirPart(resolved) + kPdtPackWorkName;
}

// A pack that was cut short left its input, the work file, beside a process data file
// that may hold part of the output and whatever other nodes appended since. The
// current file's records go behind the work file's, and the current file is emptied
// in place (not removed, so that a node waiting to append writes into it and nothing
// is lost); the pack then runs on the work file as usual, its repeats dropped. A crash
// during this leaves repeats at worst, never a gap.
int foldIntoWorkFile(const std::string& resolved, const std::string& workPath) {
    FILE* work = openWithRetry(workPath, "rb+", platform::Share::Exclusive);
    if (work == nullptr) return kPdtError;
    bool ok = std::fseek(work, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(work) : -1;
    // A torn record at its end is no record; the ones behind it must stay aligned.
    ok = length >= 0 && (length % kPdtRecordSize == 0 ||
                         platform::truncateStream(work, length - length % kPdtRecordSize) == 0);
    if (ok && platform::fileExists(resolved)) {
        FILE* current = openWithRetry(resolved, "rb+", platform::Share::Exclusive);
        ok = current != nullptr && std::fseek(work, 0, SEEK_END) == 0;
        std::uint8_t bytes[kPdtRecordSize];
        while (ok && readRecord(current, bytes))
            ok = std::fwrite(bytes, 1, kPdtRecordSize, work) == std::size_t(kPdtRecordSize);
        ok = ok && !std::ferror(current) && platform::syncStream(work) == 0 &&
             platform::truncateStream(current, 0) == 0;
        if (current != nullptr) std::fclose(current);
    }
    if (std::fclose(work) != 0) ok = false;
    return ok ? kPdtOk : kPdtError;
}

// Opened with exclusive sharing, retrying, and still the file under the name once held:
// a rewrite (a pack, or the system manager) that put a new file there between our open
// and our hold would leave us writing into the old one, which nobody reads again.
FILE* openHeldAsNamed(const std::string& path, const char* mode) {
    for (int attempt = 1;; ++attempt) {
        FILE* stream = openWithRetry(path, mode, platform::Share::Exclusive);
        if (stream == nullptr || platform::streamIsNamed(stream, path)) return stream;
        std::fclose(stream);
        if (attempt >= kLoadAttempts) {
            errno = EBUSY;
            return nullptr;
        }
        platform::sleepMilliseconds(kLoadWaitMs);
    }
}

}  // namespace

bool encodeProcessDataRecord(const ProcessDataRecord& record, std::uint8_t* out) {
    if (record.name.size() >= static_cast<std::size_t>(kPdtNameSize) ||
        record.oldExt.size() >= static_cast<std::size_t>(kPdtExtSize))
        return false;
    std::memset(out, 0, kPdtRecordSize);
    std::memcpy(out, record.name.data(), record.name.size());
    std::memcpy(out + kPdtNameSize, record.oldExt.data(), record.oldExt.size());
    out[17] = static_cast<std::uint8_t>(record.set & 0xFF);
    out[18] = static_cast<std::uint8_t>(record.set >> 8);
    out[19] = record.flags;
    return true;
}

ProcessDataRecord decodeProcessDataRecord(const std::uint8_t* in) {
    ProcessDataRecord record;
    record.name = fieldText(in, kPdtNameSize);
    record.oldExt = fieldText(in + kPdtNameSize, kPdtExtSize);
    record.set = recordSet(in);
    record.flags = in[19];
    return record;
}

namespace {

void loadRecords(FILE* stream, int setNumber, bool dropFailed,
                 std::vector<ProcessDataRecord>& records) {
    // Room for every record at once: a file of many records grows the list only once.
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    if (platform::streamStatus(stream, size, mtime) && size > 0)
        records.reserve(records.size() + static_cast<std::size_t>(size / kPdtRecordSize));
    std::uint8_t bytes[kPdtRecordSize];
    while (readRecord(stream, bytes)) {
        const std::uint16_t set = recordSet(bytes);
        if (set != setNumber && set != 0) continue;
        if (dropFailed && (bytes[19] & kPdtFailed)) continue;
        records.push_back(decodeProcessDataRecord(bytes));
    }
}

}  // namespace

int loadProcessData(const std::string& path, int setNumber, bool dropFailed,
                    std::vector<ProcessDataRecord>& records) {
    for (int attempt = 1;; ++attempt) {
        records.clear();
        const bool again = attempt < kLoadAttempts;
        // The records of a pack that was cut short still count until the next pack takes
        // them back. A work file held by another node is a pack running right now, whose
        // output is read when it is done: until then the file under the name is missing
        // for a moment, or empty, or partly written.
        const std::string workPath = packWorkPath(platform::resolvePath(path));
        const bool workSeen = platform::fileExists(workPath);
        if (workSeen) {
            if (FILE* work = platform::openFile(workPath, "rb", platform::Share::DenyWrite)) {
                loadRecords(work, setNumber, dropFailed, records);
                std::fclose(work);
            } else if (errno == EBUSY && again) {
                platform::sleepMilliseconds(kLoadWaitMs);
                continue;
            }
        }
        // Gone since the first look: a pack has just renamed the file to its work file.
        const auto renamedMeanwhile = [&] { return !workSeen && platform::fileExists(workPath); };
        if (!platform::fileExists(path)) {
            if (again && renamedMeanwhile()) continue;
            return kPdtOk;  // a fresh installation: nothing has been processed
        }
        FILE* stream = platform::openFile(path, "rb", platform::Share::DenyWrite);
        const int openError = errno;
        if (stream == nullptr && again && renamedMeanwhile()) continue;
        // Held for a moment: an append, a pack about to rename it, or a rewrite by the
        // system manager. Waited for quietly, then looked at afresh.
        if (stream == nullptr && openError == EBUSY && again) {
            platform::sleepMilliseconds(kLoadWaitMs);
            continue;
        }
        if (stream == nullptr) stream = openWithRetry(path, "rb", platform::Share::DenyWrite);
        if (stream == nullptr) {
            reportProcessData("load");
            return kPdtError;
        }
        // Opened in the moment between a pack's rename and its hold on the work file.
        if (again && renamedMeanwhile()) {
            std::fclose(stream);
            continue;
        }
        loadRecords(stream, setNumber, dropFailed, records);
        std::fclose(stream);
        return kPdtOk;
    }
}

int appendProcessData(const std::string& path, const std::vector<ProcessDataRecord>& records) {
    FILE* stream = openHeldAsNamed(path, "ab");
    if (stream == nullptr) {
        reportProcessData("update");
        return kPdtError;
    }
    bool written = true;
    std::uint8_t bytes[kPdtRecordSize];
    for (const ProcessDataRecord& record : records) {
        if (!encodeProcessDataRecord(record, bytes)) {
            logPrintf("      Not a DOS file name, not recorded:  %s\n", record.name.c_str());
            continue;
        }
        if (std::fwrite(bytes, 1, kPdtRecordSize, stream) !=
            static_cast<std::size_t>(kPdtRecordSize))
            written = false;
    }
    if (std::fclose(stream) != 0) written = false;
    if (!written) {
        reportProcessData("update");
        return kPdtError;
    }
    return kPdtOk;
}

int packProcessData(const std::string& path, const std::string& configPath) {
    FILE* configStream = openWithRetry(configPath, "rb", platform::Share::DenyWrite);
    if (configStream == nullptr) {
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "process data");
        return kPdtError;
    }
    std::vector<DirectorySet> sets;
    const int setsRead = readDirectorySets(configStream, sets);
    std::fclose(configStream);
    if (setsRead != kDirSetsOk) {
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "process data");
        return kPdtError;
    }

    const std::string resolved = platform::resolvePath(path);
    const std::string workPath = packWorkPath(resolved);
    if (platform::fileExists(workPath)) {
        if (foldIntoWorkFile(resolved, workPath) != kPdtOk) {
            reportProcessData("pack");
            return kPdtError;
        }
        logPrintf("   Process data file: the records of an interrupted pack were taken back\n");
    }
    FILE* in = nullptr;
    if (platform::fileExists(workPath)) {
        in = openWithRetry(workPath, "rb", platform::Share::Exclusive);
    } else {
        if (!platform::fileExists(path)) return kPdtOk;
        // Held across the rename, so that an append or a rewrite by the system manager
        // is either done before the pack starts or waits until it is over.
        in = openHeldAsNamed(resolved, "rb");
        if (in == nullptr) {
            reportProcessData("pack");
            return kPdtError;
        }
        if (platform::renameFile(resolved, workPath) != 0) {
            std::fclose(in);
            reportMessage(kSeverityError, kMsgReplace, "ss", kMsgReplaceText, "process data file",
                          "pack");
            return kPdtError;
        }
    }
    // Appended to, never truncated: another node may have appended a record since the
    // rename, and it stays.
    FILE* out = in != nullptr ? openHeldAsNamed(resolved, "ab") : nullptr;
    if (in == nullptr || out == nullptr) {
        if (in != nullptr) std::fclose(in);
        reportProcessData("pack");
        return kPdtError;
    }

    int readCount = 0;
    int keptCount = 0;
    bool written = true;
    // A record met twice (a pack taken back after it was cut short) is written once.
    std::unordered_set<std::string> seen;
    std::uint8_t bytes[kPdtRecordSize];
    while (readRecord(in, bytes)) {
        ++readCount;
        const std::uint16_t set = recordSet(bytes);
        bool keep;
        if (set == 0) {
            keep = (bytes[19] & kPdtSlow) != 0;
        } else if (set > sets.size()) {
            keep = false;  // the set is gone, and with it the directory to look in
        } else {
            const std::string name = fieldText(bytes, kPdtNameSize);
            keep = !name.empty() && platform::fitsDosName(name) &&
                   platform::fileExists(withTrailingSlash(sets[set - 1].sourceDir) + name);
        }
        if (!keep) continue;
        bytes[19] &= static_cast<std::uint8_t>(~kPdtPrivileged);
        if (!seen.insert(std::string(reinterpret_cast<const char*>(bytes), kPdtRecordSize)).second)
            continue;
        if (std::fwrite(bytes, 1, kPdtRecordSize, out) != static_cast<std::size_t>(kPdtRecordSize))
            written = false;
        ++keptCount;
    }
    if (std::ferror(in)) written = false;
    std::fclose(in);
    // On disk before the work file, the only other copy, goes.
    if (platform::syncStream(out) != 0) written = false;
    if (std::fclose(out) != 0) written = false;
    if (!written) {
        // The records stay in the work file beside the process data file.
        reportProcessData("pack");
        return kPdtError;
    }
    logPrintf("   Process data file packed successfully (%d records removed)\n",
              readCount - keptCount);
    platform::removeFile(workPath);
    return kPdtOk;
}

}  // namespace krv
