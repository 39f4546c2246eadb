// The internal duplication database: the inquire of an upload's members and the update
// that appends them once the upload has been accepted. Every node keeps the main file
// open; the lock of its first four bytes serialises the nodes' inquires and updates.
#include <cstring>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/formats.h"
#include "common/report.h"
#include "platform/file.h"
#include "processor/dupcheck_backends.h"
#include "processor/dupcheck_lookup.h"
#include "processor/dupdata.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv {

namespace {

bool lockMain(FILE* stream) {
    std::fseek(stream, 0, SEEK_SET);
    return platform::lockRange(stream, 0, kDupHeaderSize, kDupLockTimeoutMs) == 0;
}

void unlockMain(FILE* stream) {
    std::fseek(stream, 0, SEEK_SET);
    platform::unlockRange(stream, 0, kDupHeaderSize);
}

// The whole dup data file in one read; a partial record at its end is not a member.
std::vector<DupDataRecord> readMembers(FILE* dupData) {
    std::vector<DupDataRecord> members;
    if (!dupData || std::fseek(dupData, 0, SEEK_END) != 0) return members;
    const long length = std::ftell(dupData);
    std::rewind(dupData);
    if (length <= 0) return members;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), dupData));
    const std::size_t count = bytes.size() / kDupDataRecordSize;
    members.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        members.push_back(decodeDupDataRecord(bytes.data() + i * kDupDataRecordSize));
    return members;
}

}  // namespace

std::string memberExtension(const std::string& name) {
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

int inquireDatabase(FileEntry& entry) {
    RunState& run = runState();
    FILE* stream = run.dupStream;
    if (!stream) return 0;
    if (!lockMain(stream)) {
        reportProblem(kSeverityError, "Can't lock main database file (inquire)");
        return kDupLockFailed;
    }
    const std::vector<DupDataRecord> members = readMembers(setState().dupDataFile);
    std::vector<DupKey> keys;
    keys.reserve(members.size());
    for (const DupDataRecord& m : members) keys.push_back({m.crc, m.size});

    DupLookupDb db;
    db.stream = stream;
    db.groupStart = &run.dupIndex.groupStart;
    db.compiledLength = run.dupIndex.compiledLength;
    db.highPerfIndex = config().highPerfIndex != 0;
    db.online = run.online();
    db.recordsPerRead = config().dbRecordsPerRead > 0 ? config().dbRecordsPerRead : 512;
    std::vector<char> found;
    // A read error leaves the stream's indicator set; checkDuplicates reports it.
    if (lookupMembers(db, keys, found) == 0) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!found[i]) continue;
            ++entry.dupCount;
            if (isExecutableExtension(memberExtension(members[i].name))) ++entry.exeDupCount;
        }
    }
    unlockMain(stream);
    return 0;
}

int updateDatabase(FileEntry& /*entry*/) {
    RunState& run = runState();
    FILE* stream = run.dupStream;
    FILE* dupData = platform::openFile(setState().dupDataPath, "rb", platform::Share::Exclusive);
    if (!dupData) {
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "dup update");
        return -1;
    }
    if (!stream) {
        std::fclose(dupData);
        return 0;
    }
    if (!lockMain(stream)) {
        std::fclose(dupData);
        reportProblem(kSeverityError, "Can't lock main database file (update)");
        return kDupLockFailed;
    }
    const bool debug = reportState().debugLevel >= 2;
    const bool pending = run.online() && config().onlineTestMode != 3;

    std::fseek(stream, 0, SEEK_END);
    bool written = true;
    // An empty main file gets its signature first, or no start-up would accept it again.
    if (std::ftell(stream) < kDupHeaderSize) {
        std::fseek(stream, 0, SEEK_SET);
        written = std::fwrite(kDupSignature.data(), 1, kDupHeaderSize, stream) == kDupHeaderSize;
        std::fseek(stream, 0, SEEK_END);
    }
    DupDataRecord member;
    std::string bytes;
    while (written && readDupDataRecord(dupData, member) == 1) {
        DupRecord record;
        record.crc = member.crc;
        record.size = member.size;
        record.stamp = dupStampFromDosDate(member.date, pending);
        if (debug)
            logPrintf("\nDB write: %08lx/%ld/%04x at %ld", static_cast<unsigned long>(record.crc),
                      static_cast<long>(record.size),
                      static_cast<unsigned>(static_cast<std::int16_t>(record.stamp)),
                      std::ftell(stream));
        bytes.clear();
        encodeDupRecord(record, bytes);
        written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    }
    // Everything must be in the file before another node may take the lock.
    if (written) written = std::fflush(stream) == 0;
    if (!written) reportProblem(kSeverityError, "Can't write to main database file (update)");
    if (debug) logPrintf("\n");
    unlockMain(stream);
    std::fclose(dupData);
    return 0;
}

}  // namespace krv
