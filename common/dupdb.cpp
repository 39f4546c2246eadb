/*
 * Converts duplicate records and the group index between memory and their little-endian file
 * bytes, and does the date arithmetic on stamps. The encoders append to or build strings, and the
 * decoders fill a local first, so the caller's object changes only on success. Nothing here opens
 * a file or computes a CRC: the index CRCs are stored and returned as given, and comparing them is
 * left to the caller.
 */
#include "common/dupdb.h"

#include "common/dupdb_bytes.h"

namespace krv {

static_assert(kDupStampOffset + 2 == kDupRecordSize, "a DupRecord is 10 bytes");

std::uint16_t makeDupStamp(int year, int month, bool pending) {
    // Years outside 1980..2107 wrap through the 7-bit mask. March 2024, not pending: 44 << 9 | 3
    // << 5 = 0x5860.
    const unsigned yearBits = static_cast<unsigned>(year - 1980) & 0x7F;
    const unsigned monthBits = static_cast<unsigned>(month) & 0x0F;
    return static_cast<std::uint16_t>(yearBits << 9 | monthBits << 5 |
                                      (pending ? kStampPending : 0));
}

std::uint16_t dupStampFromDosDate(std::uint16_t dosDate, bool pending) {
    return static_cast<std::uint16_t>((dosDate & ~kStampFlagBits) | (pending ? kStampPending : 0));
}

void encodeDupRecord(const DupRecord& record, std::string& out) {
    appendLe32(out, record.crc);
    appendLe32(out, static_cast<std::uint32_t>(record.size));
    appendLe16(out, record.stamp);
}

bool decodeDupRecord(std::string_view bytes, std::size_t offset, DupRecord& record) {
    // substr throws when the offset is past the end; an offset equal to the size gives an empty
    // view, and the first read fails instead.
    if (offset > bytes.size()) return false;
    ByteReader reader(bytes.substr(offset));
    DupRecord decoded;
    if (!reader.readLe32(decoded.crc) || !reader.readLe32(decoded.size) ||
        !reader.readLe16(decoded.stamp)) {
        return false;
    }
    record = decoded;
    return true;
}

bool dupRecordLess(const DupRecord& a, const DupRecord& b) {
    if (a.crc != b.crc) return a.crc < b.crc;
    return a.size < b.size;
}

std::string encodeDupIndexBody(const DupIndex& index) {
    std::string out(kDupSignature);
    out.reserve(8 + 4 * index.groupStart.size());
    for (std::uint32_t entry : index.groupStart) appendLe32(out, entry);
    appendLe32(out, static_cast<std::uint32_t>(index.compiledLength));
    return out;
}

std::string encodeDupIndexFile(const DupIndex& index) {
    std::string out = encodeDupIndexBody(index);
    appendLe32(out, index.indexCrc);
    appendLe32(out, index.mainCrc);
    return out;
}

int decodeDupIndex(std::string_view bytes, int entries, DupIndex& index) {
    ByteReader reader(bytes);
    std::string_view signature;
    if (!reader.readBytes(kDupSignature.size(), signature) || signature != kDupSignature) {
        return kDupIndexBadSignature;
    }
    // The 16 is signature, compiledLength and two CRCs, 4 bytes each. This exact match is why the
    // reads below go unchecked.
    if (entries <= 0 || bytes.size() != static_cast<std::size_t>(4L * entries + 16)) {
        return kDupIndexBadLength;
    }
    DupIndex decoded;
    decoded.groupStart.resize(static_cast<std::size_t>(entries));
    for (auto& entry : decoded.groupStart) reader.readLe32(entry);
    reader.readLe32(decoded.compiledLength);
    reader.readLe32(decoded.indexCrc);
    reader.readLe32(decoded.mainCrc);
    index = std::move(decoded);
    return kDupIndexOk;
}

int recordAgeMonths(std::uint16_t stamp, int year, int month, int day) {
    const int storedDay = stamp & 0x1F;
    const int storedMonth = (stamp >> 5) & 0x0F;
    const int storedYear = 80 + (stamp >> 9);  // years since 1900
    int months = (year - 1900 - storedYear) * 12 + (month - storedMonth);
    const int dayDelta = day - storedDay;
    // A stamp with day field 0 for March 2024, seen on 16 May 2024, has 2 months and a day
    // difference of 16, giving 3.
    if (dayDelta > 15) ++months;
    if (dayDelta < -15) --months;
    return months < 0 ? 0 : months;
}

}  // namespace krv
