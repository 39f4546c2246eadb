// The duplication database compile: validate, purge or merge, sort, index, switch in.
#include "manager/dupdb_compile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/disksort.h"
#include "common/dupdb.h"
#include "common/dupdb_index.h"
#include "common/dupdb_switch.h"
#include "common/dupdb_validate.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "manager/dupdb_new.h"
#include "manager/operations.h"
#include "manager/progress.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/replace.h"
#include "platform/system.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgDupOpen = 0xE170;  // "s": what was being done
constexpr const char* kMsgDupOpenText = "Can't open the duplication database (%s)";
// How long a rebuild waits for the nodes' append lock before it gives up.
constexpr int kAppendLockWaitMs = 60000;

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// --- the sort's input: the source file up to a length

struct BoundedSource {
    std::string path;
    std::int64_t limit = 0;
};

struct BoundedHandle {
    void* inner = nullptr;
    std::int64_t left = -1;  // bytes still to be read; -1 unbounded
};

void* boundedOpen(void* context, const std::string& path, int mode, std::size_t size) {
    const SortFileOps& std = standardSortFileOps();
    auto* source = static_cast<BoundedSource*>(context);
    void* inner = std.open(nullptr, path, mode, size);
    if (inner == nullptr) return nullptr;
    auto* handle = new (std::nothrow) BoundedHandle{inner, -1};
    if (handle == nullptr) {
        std.close(inner);
        return nullptr;
    }
    if (mode == 0 && path == source->path) handle->left = source->limit;
    return handle;
}
int boundedClose(void* h) {
    auto* handle = static_cast<BoundedHandle*>(h);
    const int result = standardSortFileOps().close(handle->inner);
    delete handle;
    return result;
}
long boundedRead(void* buffer, std::size_t length, void* h) {
    auto* handle = static_cast<BoundedHandle*>(h);
    if (handle->left >= 0 && static_cast<std::int64_t>(length) > handle->left)
        length = static_cast<std::size_t>(handle->left);
    if (length == 0) return 0;
    const long got = standardSortFileOps().read(buffer, length, handle->inner);
    if (got > 0 && handle->left >= 0) handle->left -= got;
    return got;
}
int boundedWrite(const void* buffer, std::size_t length, void* h) {
    return standardSortFileOps().write(buffer, length, static_cast<BoundedHandle*>(h)->inner);
}
int boundedSeek(void* h, std::int64_t offset) {
    return standardSortFileOps().seek(static_cast<BoundedHandle*>(h)->inner, offset);
}
std::int64_t boundedTell(void* h) {
    return standardSortFileOps().tell(static_cast<BoundedHandle*>(h)->inner);
}
int boundedRemove(void*, const std::string& path) {
    return platform::removeFile(path);
}

std::int64_t wholeRecords(std::int64_t length) {
    if (length < kDupHeaderSize) return kDupHeaderSize;
    return kDupHeaderSize + (length - kDupHeaderSize) / kDupRecordSize * kDupRecordSize;
}

int recordsPerRead() {
    const int n = config().dbRecordsPerRead;
    return n > 0 ? n : 512;
}

bool syncAndClose(FILE* stream) {
    const bool synced = platform::syncStream(stream) == 0;
    return std::fclose(stream) == 0 && synced;
}

// Copies bytes [from, to) of `in` to the end of `out`, a block at a time.
bool copyRange(FILE* in, std::int64_t from, std::int64_t to, FILE* out) {
    std::vector<char> block(std::size_t(recordsPerRead()) * kDupRecordSize);
    if (std::fseek(in, static_cast<long>(from), SEEK_SET) != 0) return false;
    if (std::fseek(out, 0, SEEK_END) != 0) return false;
    std::int64_t left = to - from;
    while (left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, block.size()));
        if (std::fread(block.data(), 1, want, in) != want) return false;
        if (std::fwrite(block.data(), 1, want, out) != want) return false;
        left -= static_cast<std::int64_t>(want);
    }
    return std::fflush(out) == 0;
}

// A copy of the main file's first `length` bytes, for a backup. false when it could not
// be made (nothing is left of it then).
bool copyForBackup(const std::string& from, std::int64_t length, const std::string& to) {
    FileHandle in(platform::openFile(from, "rb", platform::Share::DenyNone));
    FileHandle out(in ? platform::openFile(to, "wb", platform::Share::Exclusive) : nullptr);
    bool ok = in && out && copyRange(in.get(), 0, length, out.get());
    if (out) {
        platform::adoptModeAndOwner(from, out.get());
        ok = syncAndClose(out.release()) && ok;
    }
    if (!ok) platform::removeFile(to);
    return ok;
}

void dropAside(const DupSwitchNames& n) {
    platform::removeFile(n.asideMain);
    platform::removeFile(n.asideIndex);
}

struct Today {
    int year, month, day;
};
Today today() {
    const platform::LocalDateTime now = platform::localNow();
    return {now.year, now.month, now.day};
}

// The purge: the records of the main file's first `length` bytes that are at most
// `months` old, into the source file. The count of the others, or -1 (reported).
long writePurged(const std::string& mainPath, std::int64_t length, int months,
                 const std::string& sourcePath) {
    FileHandle in(openWithRetry(mainPath, "rb", platform::Share::DenyNone));
    FileHandle out(in ? platform::openFile(sourcePath, "wb", platform::Share::Exclusive) : nullptr);
    if (!in || !out) {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "purge");
        return -1;
    }
    const Today now = today();
    const std::size_t per = std::size_t(recordsPerRead());
    std::vector<std::uint8_t> block(per * kDupRecordSize);
    std::string kept;
    kept.reserve(block.size());
    bool ok = std::fwrite(kDupSignature.data(), 1, kDupHeaderSize, out.get()) == kDupHeaderSize &&
              std::fseek(in.get(), kDupHeaderSize, SEEK_SET) == 0;
    long purged = 0;
    std::int64_t left = length - kDupHeaderSize;
    while (ok && left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, block.size()));
        ok = std::fread(block.data(), 1, want, in.get()) == want;
        kept.clear();
        for (std::size_t at = 0; ok && at < want; at += kDupRecordSize) {
            const std::uint16_t stamp =
                std::uint16_t(block[at + kDupStampOffset] | block[at + kDupStampOffset + 1] << 8);
            if (recordAgeMonths(stamp, now.year, now.month, now.day) <= months) {
                kept.append(reinterpret_cast<const char*>(&block[at]), kDupRecordSize);
            } else {
                ++purged;
            }
        }
        ok = ok && std::fwrite(kept.data(), 1, kept.size(), out.get()) == kept.size();
        left -= static_cast<std::int64_t>(want);
    }
    ok = syncAndClose(out.release()) && ok;
    if (!ok) {
        reportMessage(kSeverityError, kMsgStream, "ds", kMsgStreamText, errno, "purge");
        return -1;
    }
    return purged;
}

// The merge: the main file's first `length` bytes and the whole records of the pre-built
// file after its first four bytes, into the source file. The count merged, or -1.
long writeMerged(const std::string& mainPath, std::int64_t length, const std::string& mergePath,
                 const std::string& sourcePath) {
    FileHandle merge(platform::openFile(mergePath, "rb", platform::Share::Exclusive));
    FileHandle in(merge ? openWithRetry(mainPath, "rb", platform::Share::DenyNone) : nullptr);
    FileHandle out(in ? platform::openFile(sourcePath, "wb", platform::Share::Exclusive) : nullptr);
    if (!merge || !in || !out) {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "merge");
        return -1;
    }
    bool ok = copyRange(in.get(), 0, length, out.get());
    std::int64_t mergeLength = -1;
    std::int64_t mtime = 0;
    ok = ok && platform::streamStatus(merge.get(), mergeLength, mtime);
    // The pre-built file's signature is not looked at; a partial last record is left.
    const std::int64_t end = wholeRecords(mergeLength);
    if (ok && end > kDupHeaderSize) ok = copyRange(merge.get(), kDupHeaderSize, end, out.get());
    ok = syncAndClose(out.release()) && ok;
    if (!ok) {
        reportMessage(kSeverityError, kMsgStream, "ds", kMsgStreamText, errno, "merge");
        return -1;
    }
    return static_cast<long>(std::max<std::int64_t>(end - kDupHeaderSize, 0) / kDupRecordSize);
}

// The validation that opens every compile. 0 to go on, 1 when nothing needs doing,
// else the result to return.
int validateBeforeCompile(const std::string& mainPath, const std::string& indexPath,
                          bool plainCompile, std::int64_t dbLength, OperationProgress& progress) {
    const bool highPerf = config().highPerfIndex != 0;
    if (!platform::fileExists(indexPath)) {
        // No index yet: only the sizes can be judged.
        return checkDatabaseSizes(static_cast<long>(dbLength), 0, highPerf) == 0 ? 0
                                                                                 : kCompileBadSizes;
    }
    progress.phase("Validating database files...");
    std::vector<unsigned char>& buffer = diskBuffer();
    DupValidateOptions options;
    options.entries = indexEntryCount(highPerf);
    options.trailer = TrailerAt::FileEnd;
    options.indexShare = platform::Share::DenyWrite;
    if (!buffer.empty()) options.buffer = std::span<std::uint8_t>(buffer.data(), buffer.size());
    DupValidation v;
    const int result = validateDupDatabase(mainPath, indexPath, options, v);
    if (result == kValidationCannotOpenIndex) {
        // An index that is there but cannot be read is not taken for a missing one.
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "index");
        return kCompileFiles;
    }
    if (result == kValidationBadSignature) {
        reportProblem(kSeverityError, "Invalid duplication database file format");
        return kCompileBadSignature;
    }
    const long indexLength = static_cast<long>(v.indexLength);
    if (result != kValidationPassed ||
        checkDatabaseSizes(static_cast<long>(dbLength), indexLength, highPerf) != 0) {
        // A node that has the main file open is no fault of the files: the box says so,
        // so that nobody deletes a sound index because of it.
        if (platform::isOpenElsewhere(mainPath))
            reportProblem(kSeverityError,
                          "The duplication database is open in another program (a krv2 "
                          "node?): it can be checked once that has ended");
        else
            reportProblem(kSeverityError, "Duplication database validation failed");
        logPrintf("   Validation data:  %08lx %08lx / %08lx %08lx / %ld %ld / %ld\n",
                  static_cast<unsigned long>(v.mainCheck), static_cast<unsigned long>(v.mainCrc),
                  static_cast<unsigned long>(v.indexCheck), static_cast<unsigned long>(v.indexCrc),
                  static_cast<long>(dbLength), indexLength, static_cast<long>(v.compiledLength));
        return kCompileValidationFailed;
    }
    if (plainCompile && dbLength == v.compiledLength) {
        reportProblem(kSeverityWarning, "Duplication database compilation not required");
        return 1;
    }
    return 0;
}

// The live main file's length, read under the append lock so that no node is half way
// through an append. -1 (reported) when the lock cannot be had.
std::int64_t liveLengthNow(const std::string& mainPath) {
    FileHandle live(openWithRetry(mainPath, "rb+", platform::Share::DenyNone));
    if (!live || platform::lockRange(live.get(), 0, kDupHeaderSize, kAppendLockWaitMs) != 0) {
        reportProblem(kSeverityError, "Can't lock main database file (compile)");
        return -1;
    }
    std::int64_t length = -1, mtime = 0;
    platform::streamStatus(live.get(), length, mtime);
    platform::unlockRange(live.get(), 0, kDupHeaderSize);
    return length < 0 ? -1 : wholeRecords(length);
}

const char* titleFor(int purgeMonths, const std::string& mergeFile) {
    if (purgeMonths > 0) return " Purging Duplication Database ";
    if (!mergeFile.empty()) return " Merging Pre-built Duplication Database ";
    return " Compiling Duplication Database ";
}

}  // namespace

DupRebuildLock::~DupRebuildLock() {
    if (stream_ != nullptr) std::fclose(stream_);
}

bool DupRebuildLock::take(const std::string& mainPath) {
    // Far beyond any main file's records, and apart from the bytes of the sharing modes.
    constexpr std::int64_t kRebuildByte = std::int64_t(1) << 61;
    stream_ = openWithRetry(mainPath, "rb+", platform::Share::DenyNone);
    if (stream_ != nullptr && platform::lockRange(stream_, kRebuildByte, 1, 0) == 0) return true;
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
        reportProblem(kSeverityError, "The duplication database is being rebuilt by another run");
    } else {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "compile");
    }
    return false;
}

int rebuildDupDatabase(const std::string& source, std::int64_t sourceLength,
                       std::int64_t liveLength, OperationProgress& progress) {
    const ConfigRecord& cfg = config();
    const DupSwitchNames n = dupSwitchNames(cfg.dupDatabase, cfg.dupIndex);
    const bool highPerf = cfg.highPerfIndex != 0;

    // Sort.
    progress.phase("Compiling database file...");
    rebuildStep("sort");
    BoundedSource bounded{source, sourceLength};
    const SortFileOps ops{boundedOpen, boundedClose, boundedRead,   boundedWrite,
                          boundedSeek, boundedTell,  boundedRemove, &bounded};
    DiskSortParams params;
    params.recordSize = kDupRecordSize;
    params.headerSize = kDupHeaderSize;
    params.unique = true;
    params.ops = &ops;
    params.key = keyUnsignedThenSigned32;  // crc, then size as signed
    params.skipFlagOffset = kDupStampOffset;
    params.workDir = platform::dirPart(n.main);
    params.progress = [&progress](std::uint64_t done, std::uint64_t total) {
        progress.advance(done, total);
        rebuildStep("sorting");
    };
    const int sorted = diskSort(source, n.asideMain, params);
    if (sorted != kSortOk) {
        reportProblem(kSeverityError, "Sort module failure (return code: %d)", sorted);
        platform::removeFile(n.asideMain);
        return sorted;
    }
    rebuildStep("sorted");

    // Index.
    progress.phase("Indexing compiled database file...");
    FileHandle aside(platform::openFile(n.asideMain, "rb+", platform::Share::DenyNone));
    DupIndex index;
    if (!aside || indexMainStream(aside.get(), highPerf, index) != kBuildOk) {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "index");
        aside.reset();
        dropAside(n);
        return kCompileFiles;
    }
    rebuildStep("indexed");
    {
        FileHandle out(platform::openFile(n.asideIndex, "wb", platform::Share::Exclusive));
        bool written = out && writeDupIndex(out.get(), index) == kBuildOk;
        if (written) {
            platform::adoptModeAndOwner(platform::fileExists(n.index) ? n.index : n.main,
                                        out.get());
        }
        written = out && syncAndClose(out.release()) && written;
        if (!written) {
            reportProblem(kSeverityError, "Can't create duplication database index file");
            aside.reset();
            dropAside(n);
            return kCompileFiles;
        }
    }
    rebuildStep("index written");

    // The new main file is held under the append lock from here on, so that a node that
    // opens it once it is in place waits until the switch is complete.
    platform::lockRange(aside.get(), 0, kDupHeaderSize, 0);
    platform::adoptModeAndOwner(n.main, aside.get());

    // What the nodes appended since the records were read goes behind the compiled area.
    progress.phase("Switching in the new database files...");
    FileHandle live(openWithRetry(n.main, "rb+", platform::Share::DenyNone));
    if (!live || platform::lockRange(live.get(), 0, kDupHeaderSize, kAppendLockWaitMs) != 0) {
        reportProblem(kSeverityError, "Can't lock main database file (compile)");
        live.reset();
        aside.reset();
        dropAside(n);
        return kCompileFiles;
    }
    std::int64_t liveNow = -1, mtime = 0;
    platform::streamStatus(live.get(), liveNow, mtime);
    liveNow = wholeRecords(liveNow);
    long carried = 0;
    bool ok = true;
    if (liveNow > liveLength) {
        ok = copyRange(live.get(), liveLength, liveNow, aside.get());
        carried = static_cast<long>((liveNow - liveLength) / kDupRecordSize);
    }
    ok = ok && platform::syncStream(aside.get()) == 0;
    rebuildStep("carried over");
    const int switched = ok ? switchDupDatabase(n.main, n.index) : -1;
    if (switched < 0) {
        if (ok) {
            reportMessage(kSeverityError, kMsgReplace, "ss", kMsgReplaceText, "database file",
                          "sort");
        } else {
            reportMessage(kSeverityError, kMsgStream, "ds", kMsgStreamText, errno, "compile");
        }
        live.reset();
        aside.reset();
        dropAside(n);
        return kCompileFiles;
    }
    rebuildStep("switched");
    live.reset();
    aside.reset();
    if (carried > 0) {
        logPrintf("   %ld records appended during the compile carried over\n", carried);
    }
    if (switched > 0) {
        reportProblem(kSeverityWarning,
                      "The new duplication database files are not all in place yet: the next "
                      "program to open the database completes it");
    }
    return 0;
}

int compileDupDatabase(int purgeMonths, const std::string& mergeFile) {
    const ConfigRecord& cfg = config();
    // A new installation has no database yet: the first compile makes it, empty.
    if (mergeFile.empty() && dupDatabaseMissing(cfg) && !platform::fileExists(cfg.dupIndex))
        return createEmptyDupDatabase(cfg);

    OperationProgress progress(titleFor(purgeMonths, mergeFile));
    const auto fail = [&](int result) {
        progress.finish(true, "Duplication database not changed");
        return result;
    };
    if (finishDupSwitch(cfg.dupDatabase, cfg.dupIndex) != 0) {
        reportProblem(kSeverityError,
                      "Can't complete the switch to the new duplication database "
                      "files: %s",
                      std::strerror(errno));
        return fail(kCompileFiles);
    }
    const DupSwitchNames n = dupSwitchNames(cfg.dupDatabase, cfg.dupIndex);
    // Work files are another run's until the rebuild lock says no rebuild is running.
    DupRebuildLock rebuilding;
    const auto removeLeftovers = [&] {
        if (!rebuilding.take(n.main)) return false;
        std::vector<std::string> leftovers;
        removeDupLeftovers(n.main, n.index, &leftovers);
        for (const std::string& name : leftovers)
            logPrintf("   Work file %s of an unfinished compile removed\n", name.c_str());
        return true;
    };

    const std::int64_t dbLength = platform::fileSize(n.main);
    if (dbLength < 0) {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "compile");
        return fail(kCompileMainMissing);
    }
    const bool plain = purgeMonths <= 0 && mergeFile.empty();
    const int valid = validateBeforeCompile(n.main, n.index, plain, dbLength, progress);
    if (valid != 0 && valid != 1) return fail(valid);
    if (!removeLeftovers()) return fail(kCompileFiles);
    if (valid == 1) {
        progress.finish(false, "Duplication database compilation not required");
        return 0;
    }
    // The records read from here on; what nodes append later is carried over at the end.
    const std::int64_t liveLength = liveLengthNow(n.main);
    if (liveLength < 0) return fail(kCompileFiles);

    const std::string dir = platform::dirPart(n.main);
    const std::string sourcePath = dir + kDupCompileSource;
    std::string source = n.main;
    std::int64_t sourceLength = liveLength;
    std::string backup;  // a purge backup made by this run, gone again if it fails
    if (purgeMonths > 0) {
        progress.phase("Purging database records older than " + std::to_string(purgeMonths) +
                       " months...");
        // The backup is the old main file itself under a second name; it stays the old
        // file when the new one takes the main file's name.
        const bool linked = platform::linkFile(n.main, dir + kPurgeBackup) == 0;
        // A file system without second names gets a copy; a backup that is there stays.
        const bool made = linked || (errno != EEXIST && !platform::fileExists(dir + kPurgeBackup) &&
                                     copyForBackup(n.main, liveLength, dir + kPurgeBackup));
        if (!made) {
            reportMessage(kSeverityError, kMsgReplace, "ss", kMsgReplaceText, "database file",
                          "purge");
            return fail(1);
        }
        backup = dir + kPurgeBackup;
        const long purged = writePurged(n.main, liveLength, purgeMonths, sourcePath);
        if (purged < 0) {
            platform::removeFile(sourcePath);
            platform::removeFile(backup);
            return fail(kCompileFiles);
        }
        progress.phase(std::to_string(purged) + " records purged");
        logPrintf("   Purged duplication database at %d months...%ld records purged\n", purgeMonths,
                  purged);
        source = sourcePath;
        sourceLength = platform::fileSize(sourcePath);
    } else if (!mergeFile.empty()) {
        progress.phase("Merging '" + mergeFile + "' into '" + n.main + "'...");
        // A failed copy does not stop the merge: the main file itself is not changed.
        platform::removeFile(dir + kMergeBackup);
        if (!copyForBackup(n.main, liveLength, dir + kMergeBackup))
            logPrintf("   The backup %s%s could not be made\n", dir.c_str(), kMergeBackup);
        const long merged = writeMerged(n.main, liveLength, mergeFile, sourcePath);
        if (merged < 0) {
            platform::removeFile(sourcePath);
            return fail(kCompileFiles);
        }
        progress.phase(std::to_string(merged) + " records merged");
        logPrintf("   Merged '%s' with duplication database...%ld records merged\n",
                  mergeFile.c_str(), merged);
        source = sourcePath;
        sourceLength = platform::fileSize(sourcePath);
    }
    rebuildStep("source");

    const int rebuilt = rebuildDupDatabase(source, sourceLength, liveLength, progress);
    if (source == sourcePath) platform::removeFile(sourcePath);
    if (rebuilt != 0) {
        if (!backup.empty()) platform::removeFile(backup);
        return fail(rebuilt);
    }
    progress.finish(false, "Duplication database compilation successful");
    return 0;
}

}  // namespace krv
