/*
 * Reads, checks and writes the table of ad fingerprints, mostly on a whole file image held in
 * memory. The parse functions are lenient and take the complete records they find, while the check
 * and merge readers refuse an image of the wrong length, or a current-form one with a wrong CRC,
 * before decoding a record. Both kinds share one record reader. The encoder neither sorts nor
 * removes repeats, so a caller wanting an ordered table calls sortUniqueAds first.
 */
#include "common/adsdb.h"

#include <algorithm>
#include <cstdio>

#include "common/bytereader.h"
#include "common/dupdb_crc.h"
#include "platform/file.h"

namespace krv {

namespace {

bool adLess(const AdRecord& a, const AdRecord& b) {
    if (a.crc != b.crc) return a.crc < b.crc;
    return a.sizeLow < b.sizeLow;
}

// Replaces whatever the vector held. It stops at the first record that cannot be read in full, so
// a record cut short is never stored.
void readRecords(ByteCursor& reader, std::size_t count, std::vector<AdRecord>& records) {
    records.clear();
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        AdRecord record;
        if (!reader.readLe32(record.crc) || !reader.readLe16(record.sizeLow)) break;
        records.push_back(record);
    }
}

}  // namespace

int parseAdTable(std::string_view bytes, std::vector<AdRecord>& records) {
    ByteCursor reader(bytes);
    std::string_view signature;
    // On a bad signature the caller's vector is left as it was, whereas checkAdImage empties it
    // first.
    if (!reader.readBytes(kAdSignature.size(), signature) || signature != kAdSignature) {
        return kAdBadSignature;
    }
    const std::size_t minimum = kAdHeaderSize + kAdTrailerSize;
    // The comparison keeps the unsigned subtraction from wrapping on files under 8 bytes. A file
    // of 21 bytes gives (21 - 8) / 6 = 2 records, and the odd byte is ignored.
    const std::size_t count = bytes.size() > minimum ? (bytes.size() - minimum) / kAdRecordSize : 0;
    readRecords(reader, count, records);
    return kAdOk;
}

int parseAdMergeSource(std::string_view bytes, std::vector<AdRecord>& records) {
    ByteCursor reader(bytes);
    std::string_view signature;
    if (!reader.readBytes(kAdSignature.size(), signature)) return kAdBadSignature;
    if (signature == kAdOldSignature) {
        // A file that ends inside the two unread bytes counts as an empty database, not as an
        // error.
        if (!reader.skip(kAdOldHeaderSize - kAdHeaderSize)) {
            records.clear();
            return kAdOk;
        }
    } else if (signature != kAdSignature) {
        return kAdBadSignature;
    }
    // The division drops the trailer, which is shorter than a record: two records and a trailer
    // leave 16 bytes, and 16 / 6 = 2.
    readRecords(reader, reader.remaining() / kAdRecordSize, records);
    return kAdOk;
}

int checkAdImage(std::string_view bytes, std::vector<AdRecord>& records) {
    records.clear();
    if (bytes.size() < kAdSignature.size() || bytes.substr(0, kAdSignature.size()) != kAdSignature)
        return kAdBadSignature;
    // "AD03" alone: the CRC of the whole file compared with its own first bytes.
    if (bytes.size() == static_cast<std::size_t>(kAdHeaderSize)) {
        std::uint32_t stored = 0;
        ByteCursor(bytes).readLe32(stored);
        return crc32Bytes(bytes) == stored ? kAdOk : kAdBadCrc;
    }
    const std::size_t minimum = kAdHeaderSize + kAdTrailerSize;
    // The size test must come first, or the subtraction would wrap. Eight bytes pass as a database
    // without records, 20 bytes as one with two.
    if (bytes.size() < minimum || (bytes.size() - minimum) % kAdRecordSize != 0)
        return kAdBadLength;
    const std::size_t body = bytes.size() - kAdTrailerSize;
    std::uint32_t stored = 0;
    ByteCursor(bytes.substr(body)).readLe32(stored);
    if (crc32Bytes(bytes.substr(0, body)) != stored) return kAdBadCrc;
    ByteCursor reader(bytes.substr(kAdHeaderSize, body - kAdHeaderSize));
    readRecords(reader, (body - kAdHeaderSize) / kAdRecordSize, records);
    return kAdOk;
}

int readAdMergeSource(std::string_view bytes, std::vector<AdRecord>& records) {
    records.clear();
    if (bytes.size() < kAdSignature.size()) return kAdBadSignature;
    const std::string_view signature = bytes.substr(0, kAdSignature.size());
    if (signature == kAdSignature) return checkAdImage(bytes, records);
    if (signature != kAdOldSignature) return kAdBadSignature;
    // The older form carries no CRC, so its length is all that can be checked.
    if (bytes.size() < static_cast<std::size_t>(kAdOldHeaderSize) ||
        (bytes.size() - kAdOldHeaderSize) % kAdRecordSize != 0)
        return kAdBadLength;
    ByteCursor reader(bytes.substr(kAdOldHeaderSize));
    readRecords(reader, (bytes.size() - kAdOldHeaderSize) / kAdRecordSize, records);
    return kAdOk;
}

void sortUniqueAds(std::vector<AdRecord>& records) {
    std::sort(records.begin(), records.end(), adLess);
    // unique drops only neighbouring repeats, which is why the sort has to compare both fields
    // first.
    records.erase(std::unique(records.begin(), records.end()), records.end());
}

std::string encodeAdDatabase(const std::vector<AdRecord>& records) {
    std::string out(kAdSignature);
    out.reserve(kAdHeaderSize + kAdRecordSize * records.size() + kAdTrailerSize);
    for (const AdRecord& record : records) {
        appendLe32(out, record.crc);
        appendLe16(out, record.sizeLow);
    }
    // The CRC is computed before anything is appended, so it covers the signature and records but
    // not itself.
    appendLe32(out, crc32Bytes(out));
    return out;
}

int checkAdFileCrc(const std::string& path) {
    FILE* file = platform::openFile(path, "rb", platform::Share::DenyWrite);
    if (file == nullptr) return kAdCannotOpen;
    long length = -1;
    char stored[kAdTrailerSize];
    bool haveTrailer = false;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    // A failed seek leaves the length at -1, so it ends like a file under 4 bytes: no trailer,
    // reported as a bad CRC.
    if (length >= kAdTrailerSize && std::fseek(file, length - kAdTrailerSize, SEEK_SET) == 0) {
        haveTrailer = std::fread(stored, 1, sizeof stored, file) == sizeof stored;
    }
    std::fclose(file);
    if (!haveTrailer) return kAdBadCrc;

    std::uint32_t storedCrc = 0;
    ByteCursor reader(std::string_view(stored, sizeof stored));
    reader.readLe32(storedCrc);
    // A limit of 0 means the whole file: "AD03" alone is compared with its own CRC.
    const std::uint32_t computed = fileCrc32(path, length - kAdTrailerSize);
    return computed == storedCrc ? kAdOk : kAdBadCrc;
}

}  // namespace krv
