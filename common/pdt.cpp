// Load, append and pack of the process data file.
#include "common/pdt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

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

// Calls `visit` with every whole record of the stream from where it stands, read a block
// at a time: a file of many records costs a call per block, not per record. A torn record
// at the end is no record. false when the stream reports an error.
template <class Visit>
bool forEachRecord(FILE* stream, Visit&& visit) {
    constexpr std::size_t kBlockRecords = 3276;  // just under 64 KiB
    std::vector<std::uint8_t> block(kBlockRecords * kPdtRecordSize);
    for (;;) {
        const std::size_t count = std::fread(block.data(), kPdtRecordSize, kBlockRecords, stream);
        for (std::size_t i = 0; i < count; ++i) visit(block.data() + i * kPdtRecordSize);
        if (count < kBlockRecords) break;
    }
    return std::ferror(stream) == 0;
}

// The records already written by a pack, each once, by all 20 bytes: a flat table of
// positions in the kept bytes, so that a file of many records costs no allocation per
// record.
class KeptRecords {
  public:
    // false when the same record was kept before; otherwise it is kept.
    bool keep(const std::uint8_t* bytes) {
        if ((count_ + 1) * 2 > slots_.size()) resize(std::max<std::size_t>(64, slots_.size() * 2));
        std::size_t slot = hash(bytes) & (slots_.size() - 1);
        for (; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1))
            if (std::memcmp(at(slots_[slot] - 1), bytes, kPdtRecordSize) == 0) return false;
        bytes_.insert(bytes_.end(), bytes, bytes + kPdtRecordSize);
        slots_[slot] = ++count_;
        return true;
    }
    // Room for `records` records at once, so that the table is not built again as it fills.
    void reserve(std::size_t records) {
        bytes_.reserve(records * kPdtRecordSize);
        std::size_t size = std::max<std::size_t>(64, slots_.size());
        while ((records + 1) * 2 > size) size *= 2;
        if (size > slots_.size()) resize(size);
    }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t count() const { return count_; }

  private:
    const std::uint8_t* at(std::size_t index) const {
        return bytes_.data() + index * kPdtRecordSize;
    }
    static std::size_t hash(const std::uint8_t* bytes) {
        std::uint64_t a, b;
        std::uint32_t c;
        std::memcpy(&a, bytes, 8);
        std::memcpy(&b, bytes + 8, 8);
        std::memcpy(&c, bytes + 16, 4);
        std::uint64_t h = a * 0x9E3779B97F4A7C15ULL;
        h ^= (b + (h >> 29)) * 0xC2B2AE3D27D4EB4FULL;
        h ^= (c + (h >> 32)) * 0x165667B19E3779F9ULL;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
    void resize(std::size_t size) {  // a power of two
        std::vector<std::size_t> slots(size, 0);
        for (std::size_t index = 0; index < count_; ++index) {
            std::size_t slot = hash(at(index)) & (slots.size() - 1);
            while (slots[slot] != 0) slot = (slot + 1) & (slots.size() - 1);
            slots[slot] = index + 1;
        }
        slots_.swap(slots);
    }

    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> slots_;  // 0 = free, else the kept record's index + 1
    std::size_t count_ = 0;
};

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
        bool written = true;
        ok = ok && forEachRecord(current, [&](const std::uint8_t* bytes) {
                 written = written && std::fwrite(bytes, 1, kPdtRecordSize, work) ==
                                          static_cast<std::size_t>(kPdtRecordSize);
             });
        // The current file is emptied only once all its records are safe in the work file.
        ok = ok && written && platform::syncStream(work) == 0 &&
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
                 const std::unordered_set<std::string>* names,
                 std::vector<ProcessDataRecord>& records) {
    // Room for every record at once: a file of many records grows the list only once.
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    if (names == nullptr && platform::streamStatus(stream, size, mtime) && size > 0)
        records.reserve(records.size() + static_cast<std::size_t>(size / kPdtRecordSize));
    forEachRecord(stream, [&](const std::uint8_t* bytes) {
        const std::uint16_t set = recordSet(bytes);
        if (set != setNumber && set != 0) return;
        if (dropFailed && (bytes[19] & kPdtFailed)) return;
        if (names != nullptr && names->count(fieldText(bytes, kPdtNameSize)) == 0) return;
        records.push_back(decodeProcessDataRecord(bytes));
    });
}

int loadSomeRecords(const std::string& path, int setNumber, bool dropFailed,
                    const std::unordered_set<std::string>* names,
                    std::vector<ProcessDataRecord>& records);

}  // namespace

int loadProcessData(const std::string& path, int setNumber, bool dropFailed,
                    std::vector<ProcessDataRecord>& records) {
    return loadSomeRecords(path, setNumber, dropFailed, nullptr, records);
}

int loadProcessData(const std::string& path, int setNumber, bool dropFailed,
                    const std::unordered_set<std::string>& names,
                    std::vector<ProcessDataRecord>& records) {
    return loadSomeRecords(path, setNumber, dropFailed, &names, records);
}

namespace {

int loadSomeRecords(const std::string& path, int setNumber, bool dropFailed,
                    const std::unordered_set<std::string>* names,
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
                loadRecords(work, setNumber, dropFailed, names, records);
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
        loadRecords(stream, setNumber, dropFailed, names, records);
        std::fclose(stream);
        return kPdtOk;
    }
}

}  // namespace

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
    // The records are read while the file is held, before anything is renamed: a pack
    // that would write back exactly what it read leaves the file as it is.
    const bool resumed = platform::fileExists(workPath);
    FILE* in = nullptr;
    if (resumed) {
        in = openWithRetry(workPath, "rb", platform::Share::Exclusive);
    } else {
        if (!platform::fileExists(path)) return kPdtOk;
        // Held across the rename, so that an append or a rewrite by the system manager
        // is either done before the pack starts or waits until it is over.
        in = openHeldAsNamed(resolved, "rb");
    }
    if (in == nullptr) {
        reportProcessData("pack");
        return kPdtError;
    }

    int readCount = 0;
    bool changed = false;
    // A record met twice (a pack taken back after it was cut short) is written once.
    KeptRecords kept;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    const bool sized = platform::streamStatus(in, size, mtime);
    if (sized && size > 0) kept.reserve(static_cast<std::size_t>(size / kPdtRecordSize));
    const bool read = forEachRecord(in, [&](const std::uint8_t* record) {
        ++readCount;
        const std::uint16_t set = recordSet(record);
        bool keep;
        if (set == 0) {
            keep = (record[19] & kPdtSlow) != 0;
        } else if (set > sets.size()) {
            keep = false;  // the set is gone, and with it the directory to look in
        } else {
            const std::string name = fieldText(record, kPdtNameSize);
            keep = !name.empty() && platform::fitsDosName(name) &&
                   platform::fileExists(withTrailingSlash(sets[set - 1].sourceDir) + name);
        }
        std::uint8_t bytes[kPdtRecordSize];
        std::memcpy(bytes, record, kPdtRecordSize);
        bytes[19] &= static_cast<std::uint8_t>(~kPdtPrivileged);
        if (!keep || !kept.keep(bytes) || bytes[19] != record[19]) changed = true;
    });
    // A torn record at the end goes too.
    if (!sized || size != static_cast<std::int64_t>(readCount) * kPdtRecordSize) changed = true;
    if (!read) {
        std::fclose(in);
        reportProcessData("pack");
        return kPdtError;
    }
    const int keptCount = static_cast<int>(kept.count());
    if (!resumed && !changed) {
        std::fclose(in);
        logPrintf("   Process data file packed successfully (0 records removed)\n");
        return kPdtOk;
    }
    if (!resumed && platform::renameFile(resolved, workPath) != 0) {
        std::fclose(in);
        reportMessage(kSeverityError, kMsgReplace, "ss", kMsgReplaceText, "process data file",
                      "pack");
        return kPdtError;
    }
    // Appended to, never truncated: another node may have appended a record since the
    // rename, and it stays.
    FILE* out = openHeldAsNamed(resolved, "ab");
    if (out == nullptr) {
        std::fclose(in);
        reportProcessData("pack");
        return kPdtError;
    }
    bool written = kept.count() == 0 ||
                   std::fwrite(kept.data(), kPdtRecordSize, kept.count(), out) == kept.count();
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
