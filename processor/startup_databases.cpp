// Start-up of the duplication database (index loaded whole, main file kept open for
// update) and of the BBS ads table.
//
// Index:  "DB02" | groupStart[E] (u32 LE) | compiledLength (s32 LE) | CRCs ...
// Ads:    "AD03" | { crc (u32 LE), sizeLow (u16 LE) } x n | file CRC (u32, not checked)
#include <cstring>
#include <new>

#include "common/report.h"
#include "platform/fileops.h"
#include "processor/startup.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgDupOpen = 0xE170;  // "s": "index" or "db"
constexpr const char* kMsgDupOpenText = "Can't open the duplication database (%s)";
constexpr std::uint16_t kMsgAdsOpen = 0xE035;  // "s": path
constexpr const char* kMsgAdsOpenText = "Can't open the BBS ad database '%s'";
constexpr std::uint16_t kMsgAdsSignature = 0xE031;  // no arguments
constexpr const char* kMsgAdsSignatureText = "Invalid BBS ad database format";

constexpr const char* kDupSignatureText = "DB02";
constexpr const char* kAdSignatureText = "AD03";
constexpr long kAdHeaderSize = 4;
constexpr long kAdTrailerSize = 4;
constexpr long kAdRecordSize = 6;

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

// Reads exactly `count` bytes; false on a short read.
bool readExact(FILE* f, unsigned char* into, std::size_t count) {
    return std::fread(into, 1, count, f) == count;
}

void reportNoMemory(const char* what) {
    reportMessage(kSeverityError, kMsgNoMemory, "s", kMsgNoMemoryText, what);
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
    if (!readExact(index, signature, sizeof signature) ||
        std::memcmp(signature, kDupSignatureText, 4) != 0) {
        std::fclose(index);
        reportProblem(kSeverityError, "Invalid database file format");
        return kExitBadSignature;
    }
    const std::size_t entries = highPerfIndex ? 2048 : 256;
    std::vector<unsigned char> raw;
    try {
        raw.resize(entries * 4 + 4);
        run.dupGroupStart.assign(entries, 0);
    } catch (const std::bad_alloc&) {
        std::fclose(index);
        reportNoMemory("database index");
        return kExitNoMemory;
    }
    const bool complete = readExact(index, raw.data(), raw.size());
    std::fclose(index);
    if (!complete) {
        run.dupGroupStart.clear();
        reportProblem(kSeverityError, "Error reading database index file");
        return kExitDatabaseOpen;
    }
    for (std::size_t k = 0; k < entries; ++k) run.dupGroupStart[k] = le32(&raw[4 * k]);
    run.compiledLength = static_cast<std::int32_t>(le32(&raw[4 * entries]));

    run.dupStream = openWithRetry(dbPath, "rb+", platform::Share::DenyNone);
    if (!run.dupStream) {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, "db");
        return kExitDatabaseOpen;
    }
    const long dbLength = static_cast<long>(platform::fileSize(dbPath));
    const long indexLength = static_cast<long>(platform::fileSize(indexPath));
    if (reportState().debugLevel > 0)
        logPrintf(" (DB stats: %d/%ld/%ld)", int(entries), long(run.compiledLength), dbLength);
    if (checkDatabaseSizes(dbLength, indexLength, highPerfIndex) != 0) return kExitDatabaseSizes;
    return 0;
}

int loadAdTable(RunState& run, const std::string& path) {
    FILE* ads = openWithRetry(path, "rb", platform::Share::DenyWrite);
    if (!ads) {
        reportMessage(kSeverityError, kMsgAdsOpen, "s", kMsgAdsOpenText, path.c_str());
        return kExitAdsOpen;
    }
    unsigned char signature[4] = {};
    if (!readExact(ads, signature, sizeof signature) ||
        std::memcmp(signature, kAdSignatureText, 4) != 0) {
        std::fclose(ads);
        reportMessage(kSeverityError, kMsgAdsSignature, "", kMsgAdsSignatureText);
        return kExitBadSignature;
    }
    // A file too short for its trailer holds no records (never a negative count).
    const long length = static_cast<long>(platform::fileSize(path));
    const long body = length - kAdHeaderSize - kAdTrailerSize;
    const std::size_t count = body > 0 ? std::size_t(body / kAdRecordSize) : 0;
    std::vector<unsigned char> raw;
    try {
        raw.resize(count * kAdRecordSize);
        run.adTable.assign(count, {});
    } catch (const std::bad_alloc&) {
        std::fclose(ads);
        reportNoMemory("BBS ads database");
        return kExitNoMemory;
    }
    // The length said how many records there are; a file that shrank meanwhile keeps
    // only the records really read.
    const std::size_t got = std::fread(raw.data(), kAdRecordSize, count, ads);
    std::fclose(ads);
    run.adTable.resize(got);
    for (std::size_t i = 0; i < got; ++i) {
        run.adTable[i].crc = le32(&raw[i * kAdRecordSize]);
        run.adTable[i].sizeLow = le16(&raw[i * kAdRecordSize + 4]);
    }
    return 0;
}

}  // namespace krv
