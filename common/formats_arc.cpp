// ARC and PAK members.
//
// Header: 1A, type (1; 2..11 here, 0 is the end mark), name (13, NUL-terminated),
// packed size (4), date (2), time (2), CRC-16 (2), size (4), then the packed data.
// The end mark ends the archive: what follows it (a transfer's padding, a PAK
// archive's trailer) is no member. The 16-bit CRC cannot stand for a CRC-32, so the
// member's CRC is given as 0 (not known).
#include "common/bytereader.h"
#include "common/formats_internal.h"

namespace krv::formats_detail {

namespace {

constexpr std::size_t kHeaderBytes = 27;  // after the 1A and the type byte
enum : std::size_t { kName = 0, kNameBytes = 13, kPacked = 13, kDate = 17, kSize = 23 };

}  // namespace

int readArcMember(FILE* stream, std::int64_t fileLength, MemberRecord& member) {
    std::int64_t from = 0;
    StreamWindow& window = listingWindow(stream, fileLength, from);
    const std::int64_t found = window.find(from, Signature::Arc);
    if (found < 0) {
        leaveListing(stream, window.endSeen(), true);
        return kMemberEnd;
    }
    const std::int64_t pos = found + 1;  // just after the 1A
    const ByteReader type = window.view(pos, 1);
    if (type.u8(0) == 0) {
        leaveListing(stream, pos + 1, true);
        return kMemberEnd;
    }
    const ByteReader h = window.view(pos + 1, kHeaderBytes);
    if (h.size() != kHeaderBytes) {
        leaveListing(stream, window.endSeen(), true);
        return kMemberDamaged;
    }
    member.memberName = nameUpToNul(h.data() + kName, kNameBytes);
    member.memberDate = h.s16(kDate);
    member.memberCrc = 0;
    member.memberSize = h.u32(kSize);
    member.memberFullSize = member.memberSize;
    const std::int64_t packed = h.u32(kPacked);
    const std::int64_t dataEnd = pos + 1 + static_cast<std::int64_t>(kHeaderBytes) + packed;
    if (dataEnd > fileLength) {
        // A further call goes on from where the stream was left, as it always did.
        dropListing(stream);
        return kMemberDamaged;
    }
    leaveListing(stream, dataEnd);
    return kMemberRead;
}

}  // namespace krv::formats_detail
