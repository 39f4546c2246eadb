// The pending files of records that could not be appended to the main file yet.
#include "processor/dupcheck_pending.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/report.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/runstate.h"

namespace krv {

namespace {

// Records read from a pending file per append.
constexpr std::size_t kPendingChunkRecords = 4096;
// The highest number that fits the four hex digits commit() puts into a file name, which gives
// each node tag 65536 possible names.
constexpr unsigned kLastPendingNumber = 0xFFFF;

// Without a configured tag the low 16 bits of the work node serve as four hex digits: node 26
// becomes "001A".
std::string nodeTag() {
    const RunState& run = runState();
    if (!run.nodeTag.empty()) return run.nodeTag;
    char text[8];
    std::snprintf(text, sizeof text, "%04hX", static_cast<unsigned short>(run.workNode));
    return text;
}

// Leaves the stream positioned at its end as a side effect; -1 when either the seek or the
// position query fails.
std::int64_t endOf(FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    return std::ftell(stream);
}

}  // namespace

// Derived from the database name by swapping its last extension, so "dup.main.db" gives "dup.main"
// plus kPendingDirExt. A dot in first place is not taken for an extension. The result ends in a
// slash, so callers append file names directly; it is empty when no database is configured.
std::string pendingDirectory() {
    std::string main = config().dupDatabase;
    if (main.empty()) return std::string();
    // The processing changes directories: a relative name means the start directory.
    if (main.front() != '/') main = runState().startDir + main;
    main = platform::resolvePath(main);
    std::string base = platform::baseName(main);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return platform::dirPart(main) + base + kPendingDirExt + "/";
}

// One bad file does not stop the others: the loop goes on and -1 is returned at the end. A file
// that could not be opened or added stays in place for a later call.
int addPendingRecords(FILE* stream) {
    const std::string dir = pendingDirectory();
    if (dir.empty() || !platform::isDirectory(dir)) return 0;
    int result = 0;
    long added = 0;
    for (const platform::DirEntry& file :
         platform::findFiles(dir, std::string("*") + kPendingFileExt, platform::kAttrReadOnly)) {
        const std::string path = dir + file.name;
        FILE* pending = platform::openFile(path, "rb", platform::Share::Exclusive);
        if (pending == nullptr) {
            reportProblem(kSeverityError, "Can't open pending database records %s", path.c_str());
            result = -1;
            continue;
        }
        char signature[kDupHeaderSize] = {};
        if (std::fread(signature, 1, sizeof signature, pending) != sizeof signature ||
            std::memcmp(signature, kDupSignature.data(), kDupHeaderSize) != 0) {
            // Not ours to add; kept under another name for the sysop to look at.
            std::fclose(pending);
            // Cutting four characters relies on kPendingFileExt having exactly that length.
            const std::string aside = path.substr(0, path.size() - 4) + ".BAD";
            platform::renameFile(path, aside);
            reportProblem(kSeverityWarning, "Unreadable pending database records kept as %s",
                          aside.c_str());
            continue;
        }
        // A file's records go in whole or not at all, so that a later try adds no repeats.
        const std::int64_t before = endOf(stream);
        std::string chunk;
        chunk.resize(kPendingChunkRecords * kDupRecordSize);
        // With no known end there is nothing to cut back to, so the copy is not even started.
        bool complete = before >= 0;
        long fromFile = 0;
        while (complete) {
            // The previous pass shrank the chunk to what it had read, so it needs its full size
            // again.
            chunk.resize(kPendingChunkRecords * kDupRecordSize);
            const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pending);
            // Only whole records go on: a read ending in the middle of a third record keeps two.
            chunk.resize(got / kDupRecordSize * kDupRecordSize);
            if (chunk.empty()) break;
            std::int64_t at = 0;
            fromFile += appendDupRecords(stream, chunk, complete, at);
            if (got < kPendingChunkRecords * kDupRecordSize) break;
        }
        // A short read ends the loop for end of file and for a read error alike; only this check,
        // made before the close, tells them apart.
        if (std::ferror(pending)) complete = false;
        std::fclose(pending);
        if (!complete) {
            if (before >= kDupHeaderSize) cutDupFileBack(stream, before);
            reportProblem(kSeverityError, "Can't add pending database records %s", path.c_str());
            result = -1;
            continue;
        }
        added += fromFile;
        if (platform::removeFile(path) != 0)
            reportProblem(kSeverityWarning, "Can't remove pending database records %s",
                          path.c_str());
    }
    if (added > 0)
        logPrintf("   Database records kept from an earlier upload added (%ld)\n", added);
    return result;
}

// Records that were never committed are discarded; after commit() file_ is null and the finished
// file stays.
PendingRecords::~PendingRecords() {
    abandon();
}

bool PendingRecords::open() {
    directory_ = pendingDirectory();
    if (directory_.empty()) return false;
    // The directory usually remains from an earlier run, so its existence is no failure.
    if (platform::makeDirectory(directory_) != 0 && errno != EEXIST) return false;
    temp_ = directory_ + "$" + nodeTag() + ".TMP";
    file_ = platform::openFile(temp_, "wb", platform::Share::Exclusive);
    if (file_ == nullptr) return false;
    // If this write fails file_ stays open; add() then closes and removes it through abandon().
    return std::fwrite(kDupSignature.data(), 1, kDupHeaderSize, file_) == kDupHeaderSize;
}

void PendingRecords::abandon() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
        platform::removeFile(temp_);
    }
}

// Failure is final: one failed write drops the records added before it too, and later calls return
// false at once. An empty string still creates the file with its signature, which commit() uses
// when nothing was added.
bool PendingRecords::add(const std::string& records) {
    if (failed_) return false;
    if (file_ == nullptr && !open()) failed_ = true;
    if (!failed_ && std::fwrite(records.data(), 1, records.size(), file_) != records.size())
        failed_ = true;
    if (failed_) {
        abandon();
        return false;
    }
    count_ += static_cast<long>(records.size() / kDupRecordSize);
    return true;
}

bool PendingRecords::commit(std::string& name) {
    if (failed_ || (file_ == nullptr && !add(std::string()))) return false;
    // The data is synced and closed before the rename, so a file under its final name is complete.
    // The close runs even when the sync failed.
    const bool synced = platform::syncStream(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (synced && closed) {
        // The first free number; a rename never replaces, so two nodes never share one.
        const std::string tag = nodeTag();
        for (unsigned n = 0; n <= kLastPendingNumber; ++n) {
            char number[8];
            std::snprintf(number, sizeof number, "%04X", n);
            name = directory_ + tag + number + kPendingFileExt;
            if (platform::renameFile(temp_, name) == 0) return true;
            // Only a taken name is worth another number; any other error would just repeat.
            if (errno != EEXIST) break;
        }
    }
    platform::removeFile(temp_);
    failed_ = true;
    return false;
}

}  // namespace krv
