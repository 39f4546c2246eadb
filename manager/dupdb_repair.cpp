// The duplication database repair: the main file rebuilt from the records its index
// still reaches, then compiled. The old files stay as KRVREP.DB and KRVREP.IDX (second
// names of them, so that the database keeps its real names until the new pair is in).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bytereader.h"
#include "common/config.h"
#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_switch.h"
#include "common/report.h"
#include "manager/dupdb_compile.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager/progress.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/replace.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgDupOpen = 0xE170;
constexpr const char* kMsgDupOpenText = "Can't open the duplication database (%s)";
constexpr int kRepairFailed = -1;
constexpr int kAppendLockWaitMs = 60000;

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The index's entries and stored CRC; false (reported) when it cannot be read.
bool readIndex(const std::string& path, int entries, std::vector<std::uint32_t>& starts,
               std::uint32_t& storedCrc, std::int64_t& length) {
    FileHandle index(platform::openFile(path, "rb", platform::Share::DenyWrite));
    if (!index) {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "idx/repair");
        return false;
    }
    std::string raw(std::size_t(entries) * 4 + 8, '\0');
    if (std::fseek(index.get(), 4, SEEK_SET) != 0 ||
        std::fread(raw.data(), 1, raw.size(), index.get()) != raw.size()) {
        reportProblem(kSeverityError, "Error reading database index file");
        return false;
    }
    ByteCursor reader(raw);
    starts.assign(std::size_t(entries), 0);
    for (std::uint32_t& start : starts) reader.readLe32(start);
    std::int32_t compiledLength = 0;
    reader.readLe32(compiledLength);
    reader.readLe32(storedCrc);
    std::int64_t mtime = 0;
    platform::streamStatus(index.get(), length, mtime);
    return true;
}

// The live main file's whole-record length under the append lock; -1 (reported).
std::int64_t lockedLength(const std::string& mainPath) {
    FileHandle live(openWithRetry(mainPath, "rb+", platform::Share::DenyNone));
    if (!live || platform::lockRange(live.get(), 0, kDupHeaderSize, kAppendLockWaitMs) != 0) {
        reportProblem(kSeverityError, "Can't lock main database file (repair)");
        return -1;
    }
    std::int64_t length = -1, mtime = 0;
    platform::streamStatus(live.get(), length, mtime);
    platform::unlockRange(live.get(), 0, kDupHeaderSize);
    if (length < kDupHeaderSize) return kDupHeaderSize;
    return kDupHeaderSize + (length - kDupHeaderSize) / kDupRecordSize * kDupRecordSize;
}

}  // namespace

void repairDatabase() {
    if (!requireInternalChecking()) return;
    repairDupDatabase();
}

int repairDupDatabase() {
    const ConfigRecord& cfg = config();
    const bool highPerf = cfg.highPerfIndex != 0;
    const int entries = indexEntryCount(highPerf);
    OperationProgress progress(" Repairing Duplication Database ");
    std::vector<std::string> backups;  // made by this run: gone again when it fails
    const auto fail = [&]() {
        for (const std::string& name : backups) platform::removeFile(name);
        progress.finish(true, "Duplication database not changed");
        return kRepairFailed;
    };
    if (finishDupSwitch(cfg.dupDatabase, cfg.dupIndex) != 0) {
        reportProblem(kSeverityError,
                      "Can't complete the switch to the new duplication database files: %s",
                      std::strerror(errno));
        return fail();
    }
    const DupSwitchNames n = dupSwitchNames(cfg.dupDatabase, cfg.dupIndex);

    std::vector<std::uint32_t> starts;
    std::uint32_t storedCrc = 0;
    std::int64_t indexLength = -1;
    if (!readIndex(n.index, entries, starts, storedCrc, indexLength)) return fail();
    progress.phase("Validating database index...");
    // The main file is not judged: it is the file to be repaired.
    if (fileCrc32(n.index, indexLength - 8) != storedCrc ||
        checkDatabaseSizes(0, static_cast<long>(indexLength), highPerf) != 0) {
        reportProblem(kSeverityError, "Duplication database index validation failed");
        return fail();
    }

    DupRebuildLock rebuilding;
    if (!rebuilding.take(n.main)) return fail();
    // Work files are another run's until the rebuild lock says no rebuild is running.
    removeDupLeftovers(n.main, n.index);
    const std::string dir = platform::dirPart(n.main);
    const std::string oldIndex = dir + kRepairOldIndex;
    const std::string oldMain = dir + kRepairOldMain;
    if (platform::linkFile(n.index, oldIndex) != 0) {
        reportMessage(kSeverityError, kMsgReplace, "ss", kMsgReplaceText, "database files",
                      "repair");
        return fail();
    }
    if (platform::linkFile(n.main, oldMain) != 0) {
        // Nothing else changes: the first name goes again.
        platform::removeFile(oldIndex);
        reportMessage(kSeverityError, kMsgReplace, "ss", kMsgReplaceText, "database files",
                      "repair");
        return fail();
    }
    backups = {oldIndex, oldMain};
    rebuildStep("repair backups");

    // Records nodes append from now on are carried over by the compile.
    const std::int64_t liveLength = lockedLength(n.main);
    const std::string sourcePath = dir + kDupCompileSource;
    FileHandle in(liveLength < 0 ? nullptr
                                 : openWithRetry(oldMain, "rb", platform::Share::DenyNone));
    FileHandle out(in ? platform::openFile(sourcePath, "wb", platform::Share::Exclusive) : nullptr);
    if (!in || !out) {
        if (liveLength >= 0)
            reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "db/repair");
        return fail();
    }
    const long total = static_cast<long>((liveLength - kDupHeaderSize) / kDupRecordSize);
    progress.phase("Repairing database file...");
    bool ok = std::fwrite(kDupSignature.data(), 1, kDupHeaderSize, out.get()) == kDupHeaderSize;
    long retained = 0;
    unsigned char bytes[kDupRecordSize];
    std::string record;
    for (int k = 0; ok && k < entries; ++k) {
        progress.advance(std::uint64_t(k), std::uint64_t(entries));
        std::int64_t at = starts[std::size_t(k)];
        if (at < kDupHeaderSize || std::fseek(in.get(), static_cast<long>(at), SEEK_SET) != 0)
            continue;
        // The group's records run from where the index says it begins up to the first
        // record of another group.
        while (at + kDupRecordSize <= liveLength &&
               std::fread(bytes, 1, sizeof bytes, in.get()) == sizeof bytes) {
            DupRecord r;
            decodeDupRecord(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes), 0, r);
            if (groupOf(r.crc, highPerf) != std::uint32_t(k)) break;
            if (std::fwrite(bytes, 1, sizeof bytes, out.get()) != sizeof bytes) {
                ok = false;
                break;
            }
            ++retained;
            at += kDupRecordSize;
        }
    }
    ok = ok && !std::ferror(in.get());
    in.reset();
    const bool synced = platform::syncStream(out.get()) == 0;
    ok = std::fclose(out.release()) == 0 && synced && ok;
    if (!ok) {
        reportMessage(kSeverityError, kMsgStream, "ds", kMsgStreamText, errno, "repair");
        platform::removeFile(sourcePath);
        return fail();
    }
    progress.phase(std::to_string(retained) + " of " + std::to_string(total) + " records retained");
    logPrintf("   Duplication database repair successful...%ld of %ld retained\n", retained, total);
    rebuildStep("repaired");

    const int rebuilt =
        rebuildDupDatabase(sourcePath, platform::fileSize(sourcePath), liveLength, progress);
    platform::removeFile(sourcePath);
    if (rebuilt != 0) return fail();
    progress.finish(false, "Duplication database compilation successful");
    return 0;
}

}  // namespace krv
