// Adding ad files to the BBS ads database and merging pre-built databases into it, and
// the two forms of the BBS ad sub-menu that start them.
#include "manager/ads_maint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "common/adsdb.h"
#include "common/config.h"
#include "common/dupdb_crc.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager/progress.h"
#include "manager/startup.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/replace.h"
#include "ui/kit.h"
#include "ui/picklist.h"

namespace krv {

namespace {

// Changes the board's database of ad fingerprints, each a CRC-32 with the low 16 bits of the file
// size. Entries come from ad files or from another database, or tagged ones are taken out. Each
// change takes the same path: holdDatabase opens the database exclusively and checks it, the new
// list is built in memory, sorted and encoded, and the file is replaced while the HeldDatabase
// still holds it. The two forms at the end only ask for a path and pass it to updateAdDatabase.
constexpr std::uint16_t kMsgAdMissing = 0xE02F;  // warning, "s": the database
constexpr const char* kMsgAdMissingText = "No BBS ad database '%s': a new one is made";
constexpr std::uint16_t kMsgAdCreate = 0xE030;  // "s": the database
constexpr const char* kMsgAdCreateText = "Can't create the BBS ad database '%s'";
constexpr std::uint16_t kMsgAdSignature = 0xE031;
constexpr const char* kMsgAdSignatureText = "Invalid BBS ad database format";
constexpr std::uint16_t kMsgAdCrc = 0xE032;
constexpr const char* kMsgAdCrcText =
    "The BBS ad database's checksum does not match: it is left as it was";
constexpr std::uint16_t kMsgAdTooSmall = 0xE033;  // warning, "s": the file
constexpr const char* kMsgAdTooSmallText = "'%s' is too small to be a BBS ad: it is skipped";
constexpr std::uint16_t kMsgAdNoMatch = 0xE034;  // "s": the path
constexpr const char* kMsgAdNoMatchText = "No file matches '%s'";
constexpr std::uint16_t kMsgAdOpen = 0xE035;  // "s": the path
constexpr const char* kMsgAdOpenText = "Can't open the BBS ad database '%s'";
constexpr std::uint16_t kMsgAdNothing = 0xE036;  // warning
constexpr const char* kMsgAdNothingText = "Nothing was added to the BBS ad database";
constexpr std::uint16_t kMsgAdSourceCrc = 0xE037;  // "s": the file to merge
constexpr const char* kMsgAdSourceCrcText = "'%s': bad checksum, nothing merged";
constexpr std::uint16_t kMsgAdSourceLength = 0xE038;  // "s": the file to merge
constexpr const char* kMsgAdSourceLengthText = "'%s' is cut short: nothing merged";
constexpr std::uint16_t kMsgAdHeld = 0xE039;  // "s": the database
constexpr const char* kMsgAdHeldText = "Can't open '%s' for update";
constexpr std::uint16_t kMsgAdWrite = 0xE03A;  // "ss": the database, the reason
constexpr const char* kMsgAdWriteText = "Can't write '%s' (%s)";
constexpr std::uint16_t kMsgAdLength = 0xE03B;
constexpr const char* kMsgAdLengthText =
    "The BBS ad database's length is wrong: it is left as it was";
constexpr std::uint16_t kMsgAdFileRead = 0xE03C;  // warning, "s": the file
constexpr const char* kMsgAdFileReadText = "Can't read the ad file '%s': it is skipped";
constexpr std::uint16_t kMsgAdEmpty = 0xE03D;  // warning
constexpr const char* kMsgAdEmptyText = "The BBS ad database holds no entries";
constexpr std::uint16_t kMsgAdChanged = 0xE03E;
constexpr const char* kMsgAdChangedText = "The BBS ad database changed meanwhile: nothing deleted";

// An ad smaller than this (modulo 65536) is too common a file to tell apart.
constexpr std::uint16_t kMinAdSizeLow = 20;

// The whole of an open stream, at most `limit` bytes. false on a read error or when
// the file is larger (`tooLarge`).
bool readAll(FILE* stream, std::int64_t limit, std::string& bytes, bool& tooLarge) {
    bytes.clear();
    tooLarge = false;
    char block[64 << 10];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, stream);
        bytes.append(block, n);
        // Tested after each block, so memory goes at most one block beyond the limit. A file of
        // exactly `limit` bytes is accepted.
        if (static_cast<std::int64_t>(bytes.size()) > limit) {
            tooLarge = true;
            return false;
        }
        // A short block means either the end of the file or an error, and ferror tells which. A
        // file that fills its last block exactly takes one more read, of 0 bytes.
        if (n < sizeof block) return !std::ferror(stream);
    }
}

// The configured database, held exclusively while it is read and replaced.
struct HeldDatabase {
    // Owned by this struct once set; whoever closes it earlier must set it back to null.
    FILE* stream = nullptr;
    // Stays empty when the database was only just made.
    std::vector<AdRecord> records;
    // Closing the stream ends the hold, so every return from a function with a HeldDatabase lets
    // other programs in again.
    ~HeldDatabase() {
        if (stream != nullptr) std::fclose(stream);
    }
};

// Opens (or makes) and checks the database. 0, or the result to end with (reported).
int holdDatabase(const std::string& db, HeldDatabase& held) {
    if (!platform::fileExists(db)) {
        reportMessage(kSeverityWarning, kMsgAdMissing, "s", kMsgAdMissingText, db.c_str());
        // Made valid and empty at once, so that whatever follows leaves a database krv2
        // and the next update accept.
        held.stream = platform::createNewFile(db, "w+b", platform::Share::Exclusive);
        const std::string empty = encodeAdDatabase({});
        // The null test comes first and stops the chain, so nothing is written to a stream that
        // was not opened. The data must also have been synced before the new database counts as
        // made.
        const bool written =
            held.stream != nullptr &&
            std::fwrite(empty.data(), 1, empty.size(), held.stream) == empty.size() &&
            platform::syncStream(held.stream) == 0;
        if (!written) {
            // An incomplete database must not stay behind, as its check would fail next time. It
            // is closed before it is removed, and the null pointer keeps the destructor from
            // closing it twice. Without a stream nothing was made here, so nothing is removed.
            if (held.stream != nullptr) {
                std::fclose(held.stream);
                held.stream = nullptr;
                platform::removeFile(db);
            }
            reportMessage(kSeverityError, kMsgAdCreate, "s", kMsgAdCreateText, db.c_str());
            return kAdUpdateCannotOpen;
        }
        // The stream stays open and held, as it does for a database that was already there.
        return 0;
    }
    held.stream = platform::openForReplace(db, adHoldWaitMs());
    if (held.stream == nullptr) {
        // errno is passed on before anything else is called that could change it.
        noteOpenFailure(db, errno);
        reportMessage(kSeverityError, kMsgAdHeld, "s", kMsgAdHeldText, db.c_str());
        return kAdUpdateCannotOpen;
    }
    std::string bytes;
    bool tooLarge = false;
    if (!readAll(held.stream, kMaxAdDatabaseBytes, bytes, tooLarge)) {
        // A database over the size limit is reported as a lack of memory, with its own result,
        // apart from a read error.
        if (tooLarge) {
            reportMessage(kSeverityError, kMsgNoMemory, "s", kMsgNoMemoryText, "BBS ads database");
            return kAdUpdateNoMemory;
        }
        reportMessage(kSeverityError, kMsgAdHeld, "s", kMsgAdHeldText, db.c_str());
        return kAdUpdateCannotOpen;
    }
    // Fills held.records as it checks. Any result but kAdOk ends the operation before the database
    // is written to.
    switch (checkAdImage(bytes, held.records)) {
        case kAdOk:
            return 0;
        case kAdBadSignature:
            reportMessage(kSeverityError, kMsgAdSignature, "", kMsgAdSignatureText);
            return kAdUpdateBadFormat;
        case kAdBadLength:
            reportMessage(kSeverityError, kMsgAdLength, "", kMsgAdLengthText);
            // For the board's own database a wrong length gives the same result as a bad checksum;
            // readMergeSource returns kAdUpdateBadFormat for it.
            return kAdUpdateBadCrc;
        default:
            reportMessage(kSeverityError, kMsgAdCrc, "", kMsgAdCrcText);
            return kAdUpdateBadCrc;
    }
}

// The fingerprints of the ad files matching `path`.
void fingerprintFiles(const std::string& path, OperationProgress& progress,
                      std::vector<AdRecord>& added) {
    // The path may hold a pattern in its last part, so one call can cover many files.
    const std::string directory = platform::dirPart(path);
    const std::string pattern = platform::baseName(path);
    // A path that ends in a separator has no pattern. It is not searched at all and is reported as
    // matching nothing.
    const std::vector<platform::DirEntry> found =
        pattern.empty() ? std::vector<platform::DirEntry>{}
                        : platform::findFiles(directory, pattern, platform::kAttrNormal);
    // `added` stays empty, which updateAdDatabase then turns into its "nothing added" result.
    if (found.empty()) {
        reportMessage(kSeverityError, kMsgAdNoMatch, "s", kMsgAdNoMatchText, path.c_str());
        return;
    }
    std::vector<std::uint8_t> buffer(kCrcDefaultBlock);
    for (std::size_t i = 0; i < found.size(); ++i) {
        progress.advance(i, found.size());
        // The upper-case name is for messages only. The file is opened under the name as found,
        // since upper and lower case can matter to the file system.
        const std::string shown = platform::upperCase(found[i].name);
        const std::string file = platform::resolvePath(directory) + found[i].name;
        FILE* stream = platform::openFile(file, "rb", platform::Share::DenyWrite);
        bool failed = stream == nullptr;
        std::uint32_t crc = 0;
        std::int64_t size = 0;
        if (stream != nullptr) {
            crc = streamCrc32(stream, std::span(buffer), failed);
            // The position after the checksum was read serves as the size. ftell gives -1 on
            // failure, which the test below turns into a skipped file.
            size = std::ftell(stream);
            std::fclose(stream);
            failed = failed || size < 0;
        }
        if (failed) {
            reportMessage(kSeverityWarning, kMsgAdFileRead, "s", kMsgAdFileReadText, shown.c_str());
            continue;
        }
        // Only the low 16 bits of the size are kept: a file of 70000 bytes is stored as 4464. The
        // log line below shows the full size.
        const AdRecord ad{crc, static_cast<std::uint16_t>(size & 0xFFFF)};
        // The test is on the stored value, so a file of 65540 bytes is skipped too, as its low
        // part is 4.
        if (ad.sizeLow < kMinAdSizeLow) {
            reportMessage(kSeverityWarning, kMsgAdTooSmall, "s", kMsgAdTooSmallText, shown.c_str());
            continue;
        }
        logPrintf("      %-12s  CRC %08X, size %lld\n", shown.c_str(), ad.crc,
                  static_cast<long long>(size));
        added.push_back(ad);
    }
    progress.advance(found.size(), found.size());
    logPrintf("   Added '%s' to BBS ads database\n", path.c_str());
}

// The records of the pre-built database at `path`. 0, or the result to end with.
int readMergeSource(const std::string& path, std::vector<AdRecord>& added) {
    platform::DirEntry entry{};
    // A directory or special file is turned away before it is opened.
    const bool regular =
        platform::statEntry(path, entry) &&
        (entry.attributes & (platform::kAttrDirectory | platform::kAttrSpecial)) == 0;
    // One attempt: the configured database itself is held by us and so refused here.
    FILE* stream = regular ? platform::openFile(path, "rb", platform::Share::Exclusive) : nullptr;
    if (stream == nullptr) {
        // Only for a regular file was an open tried, so only then does errno tell why it failed.
        if (regular) noteOpenFailure(path, errno);
        reportMessage(kSeverityError, kMsgAdOpen, "s", kMsgAdOpenText, path.c_str());
        return kAdUpdateCannotOpen;
    }
    std::string bytes;
    bool tooLarge = false;
    const bool read = readAll(stream, kMaxAdDatabaseBytes, bytes, tooLarge);
    // Closed before the result is looked at, so no way out of this function leaves the source
    // open.
    std::fclose(stream);
    if (!read) {
        if (tooLarge) {
            reportMessage(kSeverityError, kMsgNoMemory, "s", kMsgNoMemoryText, "BBS ads database");
            return kAdUpdateNoMemory;
        }
        reportMessage(kSeverityError, kMsgAdOpen, "s", kMsgAdOpenText, path.c_str());
        return kAdUpdateCannotOpen;
    }
    // The source passes its own checks, and a failure here ends the merge before the board's
    // database is replaced.
    switch (readAdMergeSource(bytes, added)) {
        case kAdOk:
            logPrintf("   Merged '%s' with BBS ads database\n", path.c_str());
            return 0;
        case kAdBadSignature:
            reportMessage(kSeverityError, kMsgAdSignature, "", kMsgAdSignatureText);
            return kAdUpdateBadFormat;
        case kAdBadLength:
            reportMessage(kSeverityError, kMsgAdSourceLength, "s", kMsgAdSourceLengthText,
                          path.c_str());
            return kAdUpdateBadFormat;
        default:
            reportMessage(kSeverityError, kMsgAdSourceCrc, "s", kMsgAdSourceCrcText, path.c_str());
            return kAdUpdateBadCrc;
    }
}

std::string adEntry(const AdRecord& ad) {
    char line[40];
    // Fixed widths keep the columns in line under the list's title. The size is a 16-bit value, so
    // 65535 is the widest and fills the five places.
    std::snprintf(line, sizeof line, "  %08X    %5u  ", static_cast<unsigned>(ad.crc),
                  static_cast<unsigned>(ad.sizeLow));
    return line;
}

// Closes the progress as failed and hands the result back, so that a caller can report and return
// in one statement.
int endOperation(OperationProgress& progress, int result, const char* why) {
    progress.finish(true, why);
    return result;
}

}  // namespace

// Returns a reference, so a caller can change how many milliseconds holdDatabase passes on as its
// wait for a database in use.
int& adHoldWaitMs() {
    static int waitMs = 5000;
    return waitMs;
}

void finishWithPause(OperationProgress& progress, bool failed, const std::string& result) {
    ui::Kit& kit = ui::Kit::instance();
    // Window 0 means there is no window to draw in, so the result goes only to finish().
    if (progress.window() != 0) {
        ui::FocusScope focus(progress.window());
        kit.clearWindow();
        kit.gotoXY(1, 0);
        kit.printCentred(result);
        kit.gotoXY(3, 12);
        pauseForUser();
    } else {
        pauseForUser();  // headless: the -T time
    }
    // Called after the pause in both cases, so the user has had time to read the result first.
    progress.finish(failed, result);
}

int updateAdDatabase(const std::string& path, bool addFiles) {
    const std::string& db = config().adDatabase;
    OperationProgress progress(addFiles ? "Adding Files to BBS Ads Database"
                                        : "Merging Pre-built BBS Ads Database");
    if (db.empty()) {
        reportProblem(kSeverityError, "No BBS ad database is configured");
        return endOperation(progress, kAdUpdateCannotOpen, "No BBS ad database is configured");
    }
    // Held until the function returns. If it were let go between reading and replacing, a change
    // made by another program in that gap would be overwritten. It is declared after `progress`
    // and so is destroyed before it.
    HeldDatabase held;
    progress.phase("Reading " + db);
    if (const int rc = holdDatabase(db, held); rc != 0)
        return endOperation(progress, rc, "BBS ad database left as it was");

    std::vector<AdRecord> added;
    if (addFiles) {
        progress.phase("Fingerprinting " + path);
        fingerprintFiles(path, progress, added);
    } else {
        progress.phase("Merging '" + path + "' into '" + db + "'");
        if (const int rc = readMergeSource(path, added); rc != 0)
            return endOperation(progress, rc, "BBS ad database left as it was");
    }
    // The database is not rewritten. If it was missing at the start, the empty one made by
    // holdDatabase remains.
    if (added.empty()) {
        reportMessage(kSeverityWarning, kMsgAdNothing, "", kMsgAdNothingText);
        return endOperation(progress, kAdUpdateNothingAdded, "Nothing added");
    }

    progress.phase("Compiling updated BBS ads database");
    // The keys from before the change, used below to count what is really new. Checksum and size
    // together identify an ad; neither is enough alone.
    const std::set<std::pair<std::uint32_t, std::uint16_t>> before = [&] {
        std::set<std::pair<std::uint32_t, std::uint16_t>> keys;
        for (const AdRecord& ad : held.records) keys.emplace(ad.crc, ad.sizeLow);
        return keys;
    }();
    std::vector<AdRecord> all = held.records;
    all.insert(all.end(), added.begin(), added.end());
    // Old and new entries are joined first and then cleared of duplicates, so adding a known ad
    // again does not store it twice.
    sortUniqueAds(all);
    const std::string image = encodeAdDatabase(all);
    // Replaced while still held, so that no krv2 reads it half written.
    if (platform::replaceFileContents(db, image.data(), image.size()) != 0) {
        // Saved at once, because reportMessage may change errno before the reason is put into
        // words.
        const int error = errno;
        reportMessage(kSeverityError, kMsgAdWrite, "ss", kMsgAdWriteText, db.c_str(),
                      std::strerror(error));
        return endOperation(progress, kAdUpdateCannotOpen, "BBS ad database left as it was");
    }
    std::size_t fresh = 0;
    // Counts over the list without duplicates. Of three files added, one already known and two
    // with the same contents, one entry is new. When all were known the line says 0 and the result
    // is still kAdUpdateOk.
    for (const AdRecord& ad : all) fresh += before.count({ad.crc, ad.sizeLow}) == 0 ? 1 : 0;
    char line[96];
    std::snprintf(line, sizeof line, "%zu new entries added to BBS ads database...", fresh);
    finishWithPause(progress, false, line);  // the line in the run log too
    return kAdUpdateOk;
}

// Opens the database twice: once to make the list, and again, after the user has tagged entries,
// to delete them. In between it is free for other programs, so the second read is compared with
// the first.
void editAdDatabase() {
    const std::string& db = config().adDatabase;
    std::vector<AdRecord> listed;
    {
        HeldDatabase held;
        // Tested before holdDatabase, which would otherwise make an empty database just because
        // someone wanted to look at the list.
        if (!platform::fileExists(db)) {
            reportMessage(kSeverityWarning, kMsgAdEmpty, "", kMsgAdEmptyText);
            return;
        }
        if (holdDatabase(db, held) != 0) return;
        // Copied out, because `held` and its records end with this block, and the exclusive hold
        // with them.
        listed = held.records;
    }
    if (listed.empty()) {
        reportMessage(kSeverityWarning, kMsgAdEmpty, "", kMsgAdEmptyText);
        return;
    }
    std::vector<std::string> entries;
    entries.reserve(listed.size());
    // Entries, tags and `listed` share one order: tag i belongs to listed[i]. Sorting or filtering
    // one of them alone would delete the wrong ads.
    for (const AdRecord& ad : listed) entries.push_back(adEntry(ad));
    ui::Kit& kit = ui::Kit::instance();
    ui::ListSpec spec;
    spec.window = {11, 25, kit.rows() - 4, 52, ui::kBorderSingle, 0x1F, 0x1E, 0x08};
    spec.title = "   CRC-32    Size   ";
    spec.bottom = " SPACE-Tag  ENTER-Go  ESC-Abort ";
    spec.help = 0x0940;
    std::vector<bool> tags(listed.size(), false);
    if (!ui::tagList(spec, entries, tags)) return;

    OperationProgress progress("Deleting BBS Ads");
    HeldDatabase held;
    progress.phase("Reading " + db);
    // If the database vanished in the meantime, this makes an empty one. It then differs from the
    // list, which has at least one entry, and the test below ends the deletion.
    if (holdDatabase(db, held) != 0) {
        progress.finish(true, "BBS ad database left as it was");
        return;
    }
    // The list was made from an earlier read: only that database is changed.
    if (held.records != listed) {
        reportMessage(kSeverityError, kMsgAdChanged, "", kMsgAdChangedText);
        progress.finish(true, "BBS ad database left as it was");
        return;
    }
    std::vector<AdRecord> kept;
    std::size_t deleted = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Untagged entries are carried over. When all are tagged, `kept` stays empty and the
        // database is written as a valid one without entries, in the same form as a new one.
        if (!tags[i]) {
            kept.push_back(listed[i]);
            continue;
        }
        ++deleted;
        logPrintf("      BBS ad %08X, size %u deleted\n", static_cast<unsigned>(listed[i].crc),
                  static_cast<unsigned>(listed[i].sizeLow));
    }
    sortUniqueAds(kept);
    const std::string image = encodeAdDatabase(kept);
    if (platform::replaceFileContents(db, image.data(), image.size()) != 0) {
        // Taken before the report, as in updateAdDatabase.
        const int error = errno;
        reportMessage(kSeverityError, kMsgAdWrite, "ss", kMsgAdWriteText, db.c_str(),
                      std::strerror(error));
        progress.finish(true, "BBS ad database left as it was");
        return;
    }
    char line[80];
    std::snprintf(line, sizeof line, "%zu entries deleted from BBS ads database", deleted);
    finishWithPause(progress, false, line);
}

void addAdForm() {
    std::string path;
    // The field holds a pointer to `path`, so the string must outlive the form; the typed text is
    // read from it afterwards.
    const std::vector<ui::FormField> fields = {
        {"File to add to BBS ad database", 0, 1, &path, 0, 33, std::string(30, 'W'),
         ui::EntryKind::Operation, 0x0921, true},
    };
    if (!runOperationForm(formWindow(12, 7, 14, 72), "", fields)) return;
    // An empty field ends the form quietly, without opening the database or reporting anything.
    if (path.empty()) return;
    updateAdDatabase(path, true);
}

// Works like addAdForm, but the path names one database file: readMergeSource does not expand
// patterns.
void mergeAdForm() {
    std::string path;
    const std::vector<ui::FormField> fields = {
        {"Pre-built BBS ad database to merge", 0, 1, &path, 0, 37, std::string(30, 'F'),
         ui::EntryKind::Operation, 0x0931, true},
    };
    if (!runOperationForm(formWindow(12, 5, 14, 74), "", fields)) return;
    if (path.empty()) return;
    updateAdDatabase(path, false);
}

}  // namespace krv
