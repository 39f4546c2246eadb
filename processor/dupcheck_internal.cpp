// The internal duplication database: the inquire of an upload's members and the update
// that appends them once the upload has been accepted. Every node keeps the main file
// open; the lock of its first four bytes serialises the nodes' inquiries and updates.
//
// Nothing is taken for granted that could not be checked: an inquiry that cannot be
// made (lock, read error, records waiting from an earlier update that cannot be added)
// leaves the upload deferred, and an update that cannot write keeps the records in a
// pending file that the next inquiry or update of any node adds first.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/formats.h"
#include "common/report.h"
#include "platform/file.h"
#include "processor/dupcheck_backends.h"
#include "processor/dupcheck_lookup.h"
#include "processor/dupcheck_pending.h"
#include "processor/dupdata.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "processor/startup.h"

namespace krv {

namespace {

// Members looked up at a time: the inquiry's memory stays the same however many
// members an upload lists; more members cost more passes, never more memory.
constexpr std::size_t kMembersPerPass = 16384;
// Members written per append of the update.
constexpr std::size_t kRecordsPerWrite = 4096;

// The lock on the main file's first four bytes, released on every way out. A database
// that the system manager rebuilt and switched in since it was opened is opened again
// first: the old main file is no longer the database, and what went into it would be lost.
class MainLock {
  public:
    explicit MainLock(RunState& run) {
        for (int attempt = 0; attempt < kReopenAttempts && run.dupStream != nullptr; ++attempt) {
            stream_ = run.dupStream;
            std::fseek(stream_, 0, SEEK_SET);
            locked_ = platform::lockRange(stream_, 0, kDupHeaderSize, kDupLockTimeoutMs) == 0;
            if (!locked_ || !dupDatabaseSwitched(run)) break;
            platform::unlockRange(stream_, 0, kDupHeaderSize);
            locked_ = false;
            stream_ = nullptr;
            if (reopenDupDatabase(run) != 0) {
                markDupDatabaseLost();
                break;
            }
        }
        // Another node may have written since this stream last read: read afresh.
        if (locked_) std::fflush(stream_);
    }
    ~MainLock() {
        if (!locked_) return;
        std::fflush(stream_);
        std::fseek(stream_, 0, SEEK_SET);
        platform::unlockRange(stream_, 0, kDupHeaderSize);
    }
    MainLock(const MainLock&) = delete;
    MainLock& operator=(const MainLock&) = delete;
    bool locked() const { return locked_; }
    FILE* stream() const { return stream_; }

  private:
    static constexpr int kReopenAttempts = 3;
    FILE* stream_ = nullptr;
    bool locked_ = false;
};

// The members of a dup data file, read a block at a time; a partial record at the end
// is not a member.
class DupDataReader {
  public:
    explicit DupDataReader(FILE* stream) : stream_(stream), bytes_(kBlock * kDupDataRecordSize) {}
    bool next(DupDataRecord& member) {
        if (at_ == count_) {
            count_ = std::fread(bytes_.data(), 1, bytes_.size(), stream_) / kDupDataRecordSize;
            at_ = 0;
            if (count_ == 0) return false;
        }
        member = decodeDupDataRecord(bytes_.data() + at_++ * kDupDataRecordSize);
        return true;
    }

  private:
    static constexpr std::size_t kBlock = 256;
    FILE* stream_;
    std::vector<unsigned char> bytes_;
    std::size_t count_ = 0;
    std::size_t at_ = 0;
};

void addCapped(std::int32_t& counter, std::int64_t amount) {
    const std::int64_t sum = std::int64_t(counter) + amount;
    counter = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max()));
}

void defer(FileEntry& entry, const char* why) {
    if (entry.deferred.empty()) entry.deferred = why;
}

std::string recordBytes(const DupDataRecord& member, bool pending) {
    DupRecord record;
    record.crc = member.crc;
    record.size = member.size;
    record.stamp = dupStampFromDosDate(member.date, pending);
    std::string bytes;
    encodeDupRecord(record, bytes);
    return bytes;
}

// The upload's records that did not go into the main file: into a pending file, so
// that the next node to use the database adds them. true when they are safe there.
bool keepForLater(const FileEntry& entry, PendingRecords& pending, const char* why) {
    std::string name;
    const std::string upload = entry.name + "." + entry.oldExt;
    if (pending.count() > 0 && pending.commit(name)) {
        logPrintf("   Database records of %s kept for a later run (%s): %ld in %s\n",
                  upload.c_str(), why, pending.count(), name.c_str());
        return true;
    }
    if (pending.count() == 0) return true;
    reportProblem(kSeverityError, "Database records of %s lost: %s, and none could be kept",
                  upload.c_str(), why);
    return false;
}

}  // namespace

std::string memberExtension(const std::string& name) {
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool crcKnown(const DupDataRecord& member) {
    return member.crc != 0;
}

int inquireDatabase(FileEntry& entry) {
    RunState& run = runState();
    FILE* stream = run.dupStream;
    if (!stream && dupDatabaseLost()) {
        defer(entry, "the duplication database could not be opened again");
        return kDupNotChecked;
    }
    if (!stream) return 0;
    FILE* dupData = setState().dupDataFile;
    if (dupData == nullptr) {
        defer(entry, "its member list could not be read");
        return kDupNotChecked;
    }
    MainLock lock(run);
    stream = lock.stream();
    if (!lock.locked()) {
        reportProblem(kSeverityError, "Can't lock main database file (inquire)");
        defer(entry, "the duplication database is locked");
        return kDupLockFailed;
    }
    // Records an earlier update could not write count as known: they go in first.
    if (addPendingRecords(stream) != 0) {
        defer(entry, "records waiting for the duplication database could not be added");
        return kDupNotChecked;
    }

    DupLookupDb db;
    db.stream = stream;
    db.groupStart = &run.dupIndex.groupStart;
    db.compiledLength = run.dupIndex.compiledLength;
    db.highPerfIndex = config().highPerfIndex != 0;
    db.online = run.online();
    db.recordsPerRead = config().dbRecordsPerRead > 0 ? config().dbRecordsPerRead : 512;
    // Each upload of a run reads only what was appended since the one before.
    db.appended = &runAppendedIndex();

    std::fflush(dupData);
    std::rewind(dupData);
    std::vector<DupKey> keys;
    std::vector<std::string> names;
    std::vector<char> found;
    std::int64_t known = 0;
    std::int64_t knownExecutable = 0;
    DupDataRecord member;
    DupDataReader reader(dupData);
    bool more = true;
    while (more) {
        keys.clear();
        names.clear();
        while (keys.size() < kMembersPerPass && (more = reader.next(member))) {
            // A member whose CRC no listing gave would match every other such member.
            if (!crcKnown(member)) continue;
            keys.push_back({member.crc, member.size});
            names.push_back(std::move(member.name));
        }
        if (keys.empty()) continue;
        // A read error leaves the stream's indicator set; checkDuplicates reports it.
        if (lookupMembers(db, keys, found) != 0) {
            defer(entry, "the duplication database could not be read");
            return kDupNotChecked;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!found[i]) continue;
            ++known;
            if (isExecutableExtension(memberExtension(names[i]))) ++knownExecutable;
        }
    }
    if (std::ferror(dupData)) {
        reportMessage(kSeverityError, kMsgStream, "ds", kMsgStreamText, std::ferror(dupData),
                      "dup data");
        defer(entry, "its member list could not be read");
        return kDupNotChecked;
    }
    addCapped(entry.dupCount, known);
    addCapped(entry.exeDupCount, knownExecutable);
    return 0;
}

int updateDatabase(FileEntry& entry) {
    RunState& run = runState();
    FILE* stream = run.dupStream;
    FILE* dupData = platform::openFile(setState().dupDataPath, "rb", platform::Share::Exclusive);
    if (!dupData) {
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "dup update");
        return -1;
    }
    if (!stream && !dupDatabaseLost()) {
        std::fclose(dupData);
        return 0;
    }
    const bool debug = reportState().debugLevel >= 2;
    const bool pendingFlag = run.online() && config().onlineTestMode != 3;
    PendingRecords pending;
    DupDataRecord member;
    std::string bytes;
    // The next batch of the upload's records with a known CRC; false at the end.
    const auto nextBatch = [&]() {
        bytes.clear();
        while (bytes.size() < kRecordsPerWrite * kDupRecordSize &&
               readDupDataRecord(dupData, member) == 1) {
            if (crcKnown(member)) bytes += recordBytes(member, pendingFlag);
        }
        return !bytes.empty();
    };
    const auto keepTheRest = [&](const char* why) {
        bool ok = pending.add(bytes);
        while (ok && nextBatch()) ok = pending.add(bytes);
        ok = ok && !std::ferror(dupData);
        return keepForLater(entry, pending, why) && ok;
    };

    int result = 0;
    MainLock lock(run);
    stream = lock.stream();
    if (!lock.locked()) {
        reportProblem(kSeverityError, "Can't lock main database file (update)");
        nextBatch();
        if (!keepTheRest("the duplication database was locked")) result = kDupLockFailed;
    } else {
        // Earlier records first; those that cannot go in yet simply wait on.
        addPendingRecords(stream);
        while (nextBatch()) {
            bool complete = false;
            std::int64_t at = 0;
            const long written = appendDupRecords(stream, bytes, complete, at);
            if (debug) {
                DupRecord r;
                for (long i = 0; i < written; ++i) {
                    decodeDupRecord(bytes, std::size_t(i) * kDupRecordSize, r);
                    logPrintf("\nDB write: %08lx/%ld/%04x at %ld",
                              static_cast<unsigned long>(r.crc), static_cast<long>(r.size),
                              static_cast<unsigned>(static_cast<std::int16_t>(r.stamp)),
                              static_cast<long>(at + i * kDupRecordSize));
                }
            }
            if (!complete) {
                reportProblem(kSeverityError, "Can't write to main database file (update)");
                bytes.erase(0, std::size_t(written) * kDupRecordSize);
                if (!keepTheRest("the main database file could not be written"))
                    result = kDupNotChecked;
                break;
            }
        }
        if (debug) logPrintf("\n");
    }
    if (std::ferror(dupData)) {
        reportMessage(kSeverityError, kMsgStream, "ds", kMsgStreamText, std::ferror(dupData),
                      "dup update");
        if (result == 0) result = -1;
    }
    std::fclose(dupData);
    return result;
}

}  // namespace krv
