// Start-up of the duplication database (index loaded whole, main file kept open for
// update) and of the BBS ads table.
//
// Index:  "DB02" | groupStart[E] (u32 LE) | compiledLength (s32 LE) | CRCs ...
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/adsdb.h"
#include "common/bytereader.h"
#include "common/dupdb.h"
#include "common/dupdb_switch.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/replace.h"
#include "processor/dupcheck_lookup.h"
#include "processor/startup.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgDupOpen = 0xE170;  // "s": "index" or "db"
constexpr const char* kMsgDupOpenText = "Can't open the duplication database (%s)";
constexpr std::uint16_t kMsgAdsOpen = 0xE035;  // "s": path
constexpr const char* kMsgAdsOpenText = "Can't open the BBS ad database '%s'";
constexpr std::uint16_t kMsgAdsSignature = 0xE031;  // no arguments
constexpr const char* kMsgAdsSignatureText = "Invalid BBS ad database format";

// Reads exactly `count` bytes; false on a short read.
bool readExact(FILE* f, unsigned char* into, std::size_t count) {
    return std::fread(into, 1, count, f) == count;
}

void reportNoMemory(const char* what) {
    reportMessage(kSeverityError, kMsgNoMemory, "s", kMsgNoMemoryText, what);
}

// What was opened, so that a switch of the files can be seen and the database reopened
// (from whichever directory the processing is in by then).
struct OpenedDatabase {
    // Stored as absolute paths by openDupDatabase(), since a relative one would point elsewhere
    // once the current directory changes.
    std::string indexPath, dbPath;
    bool highPerfIndex = false;
    // Only the index needs a remembered identity, because it is closed after loading. The main
    // file stays open in run.dupStream and can be compared directly.
    platform::FileIdentity index;
};
OpenedDatabase& opened() {
    static OpenedDatabase state;
    return state;
}

// Adds no slash itself, so it relies on currentDirectory() ending in one. An empty path stays
// empty.
std::string absolute(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    return platform::currentDirectory() + path;
}

}  // namespace

int openDupDatabase(RunState& run, const std::string& indexPath, const std::string& dbPath,
                    bool highPerfIndex) {
    FILE* index = openWithRetry(indexPath, "rb", platform::Share::DenyWrite);
    if (!index) {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "index");
        return kExitDatabaseOpen;
    }
    unsigned char signature[4] = {};
    // Reading the signature also moves the stream to offset 4, where the group starts begin.
    if (!readExact(index, signature, sizeof signature) ||
        std::memcmp(signature, kDupSignature.data(), 4) != 0) {
        std::fclose(index);
        reportProblem(kSeverityError, "Invalid database file format");
        return kExitBadSignature;
    }
    const std::size_t entries = std::size_t(indexEntryCount(highPerfIndex));
    std::string raw;
    try {
        // Four bytes for each group start and four for compiledLength: 1000 entries would take
        // 4004 bytes. The CRCs that follow are not loaded.
        raw.resize(entries * 4 + 4);
        run.dupIndex.groupStart.assign(entries, 0);
    } catch (const std::bad_alloc&) {
        std::fclose(index);
        reportNoMemory("database index");
        return kExitNoMemory;
    }
    // Judged only after the fclose() below, so that one close serves both a full and a short read.
    const bool complete = std::fread(raw.data(), 1, raw.size(), index) == raw.size();
    OpenedDatabase& db = opened();
    db.indexPath = absolute(indexPath);
    db.dbPath = absolute(dbPath);
    db.highPerfIndex = highPerfIndex;
    db.index = {};
    // Taken from the open stream, not from the path, so it belongs to the very file that was read
    // even if the name has been given to another one since.
    platform::streamIdentity(index, db.index);
    std::fclose(index);
    if (!complete) {
        // Leaves no table of zeros behind that could pass for a loaded index.
        run.dupIndex.groupStart.clear();
        reportProblem(kSeverityError, "Error reading database index file");
        return kExitDatabaseOpen;
    }
    ByteCursor reader(raw);
    // `raw` holds exactly these values, in this order, so the reads cannot run short.
    for (std::uint32_t& start : run.dupIndex.groupStart) reader.readLe32(start);
    reader.readLe32(run.dupIndex.compiledLength);

    // A reopen comes through here too, so nothing gathered against the earlier files carries over
    // to the new ones.
    runAppendedIndex().clear();
    // "rb+" neither creates nor truncates: a missing main file is an error, not a new empty
    // database.
    run.dupStream = openWithRetry(dbPath, "rb+", platform::Share::DenyNone);
    if (!run.dupStream) {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "db");
        return kExitDatabaseOpen;
    }
    const long dbLength = static_cast<long>(platform::fileSize(dbPath));
    const long indexLength = static_cast<long>(platform::fileSize(indexPath));
    if (reportState().debugLevel > 0)
        logPrintf(" (DB stats: %d/%ld/%ld)", int(entries), long(run.dupIndex.compiledLength),
                  dbLength);
    if (checkDatabaseSizes(dbLength, indexLength, highPerfIndex) != 0) return kExitDatabaseSizes;
    return 0;
}

namespace {
// Nothing clears this, so once set it holds until the process ends.
bool g_dupDatabaseLost = false;
}  // namespace

void markDupDatabaseLost() {
    g_dupDatabaseLost = true;
}
bool dupDatabaseLost() {
    return g_dupDatabaseLost;
}

bool dupDatabaseSwitched(const RunState& run) {
    const OpenedDatabase& db = opened();
    // Without an open database the answer is false, also after a failed reopen; that case has to
    // be asked through dupDatabaseLost().
    if (run.dupStream == nullptr || db.dbPath.empty()) return false;
    platform::FileIdentity named;
    // An index that cannot be identified under its name counts as switched too.
    if (!platform::fileIdentity(db.indexPath, named) || !(named == db.index)) return true;
    return !platform::streamIsNamed(run.dupStream, db.dbPath);
}

int reopenDupDatabase(RunState& run) {
    // A copy, not a reference: openDupDatabase() takes these paths by reference and writes to the
    // opened() record while it still uses them.
    const OpenedDatabase db = opened();
    if (run.dupStream != nullptr) std::fclose(run.dupStream);
    // Cleared before any step that can fail, so that closeDown() never closes the stream a second
    // time.
    run.dupStream = nullptr;
    logPrintf("   The duplication database was rebuilt meanwhile: opened again\n");
    // Takes the main file first and the index second, the reverse of openDupDatabase(). Both are
    // strings, so the compiler will not notice a swap.
    if (finishDupSwitch(db.dbPath, db.indexPath) != 0) {
        reportProblem(kSeverityError,
                      "Can't complete the switch to the new duplication database files");
        return kExitDatabaseOpen;
    }
    const int status = openDupDatabase(run, db.indexPath, db.dbPath, db.highPerfIndex);
    // The open can fail after the main file is already open, as when the sizes are wrong.
    if (status != 0 && run.dupStream != nullptr) {
        std::fclose(run.dupStream);
        run.dupStream = nullptr;
    }
    return status;
}

int loadAdTable(RunState& run, const std::string& path) {
    FILE* ads = openWithRetry(path, "rb", platform::Share::DenyWrite);
    if (!ads) {
        reportMessage(kSeverityError, kMsgAdsOpen, "s", kMsgAdsOpenText, path.c_str());
        return kExitAdsOpen;
    }
    std::string bytes(kAdHeaderSize, '\0');
    if (std::fread(bytes.data(), 1, bytes.size(), ads) != bytes.size() || bytes != kAdSignature) {
        std::fclose(ads);
        reportMessage(kSeverityError, kMsgAdsSignature, "", kMsgAdsSignatureText);
        return kExitBadSignature;
    }
    // The table is as large as the file says; a file too large for memory ends the run.
    const std::int64_t length = platform::fileSize(path);
    // Catches more than bad_alloc, since resize() and reserve() throw length_error for a size
    // beyond their maximum.
    try {
        if (length > kAdHeaderSize) bytes.resize(std::size_t(length));
        // Only a capacity, so counting the header in does no harm. A negative length is taken as
        // 0, because the conversion to size_t would make it huge.
        run.adTable.reserve(std::size_t(std::max<std::int64_t>(length, 0) / kAdRecordSize));
    } catch (const std::exception&) {
        std::fclose(ads);
        reportNoMemory("BBS ads database");
        return kExitNoMemory;
    }
    // A file that shrank meanwhile keeps only the records really read.
    const std::size_t got =
        std::fread(bytes.data() + kAdHeaderSize, 1, bytes.size() - kAdHeaderSize, ads);
    std::fclose(ads);
    // Cuts off the zero bytes that resize() put in for anything not read, which would otherwise be
    // parsed as records.
    bytes.resize(kAdHeaderSize + got);
    parseAdTable(bytes, run.adTable);
    return 0;
}

}  // namespace krv
