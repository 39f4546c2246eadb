// ARC and PAK members.
//
// Header: 1A, type (1; 2..11 here, 0 ends the archive), name (13, NUL-terminated),
// packed size (4), date (2), time (2), CRC-16 (2), size (4), then the packed data.
// The 16-bit CRC cannot stand for a CRC-32, so the member's CRC is given as 0.
#include "common/bytereader.h"
#include "common/formats_internal.h"

namespace krv::formats_detail {

namespace {

constexpr std::size_t kHeaderBytes = 27;  // after the 1A and the type byte
enum : std::size_t { kName = 0, kNameBytes = 13, kPacked = 13, kDate = 17, kSize = 23 };

}  // namespace

int readArcMember(FILE* stream, std::int64_t fileLength, MemberRecord& member) {
    for (;;) {
        const int c = getc(stream);
        if (c == EOF) return kMemberEnd;
        if (c != 0x1A) continue;
        const std::int64_t pos = tellPos(stream);
        const int type = getc(stream);
        if (type == EOF) return kMemberEnd;
        const int signedType = static_cast<std::int8_t>(type);
        if (signedType < 2 || signedType > 11) {
            if (!seekTo(stream, pos)) return kMemberEnd;
            continue;
        }
        std::uint8_t bytes[kHeaderBytes];
        if (readUpTo(stream, bytes, kHeaderBytes) != kHeaderBytes) return kMemberDamaged;
        const ByteReader h(bytes, kHeaderBytes);
        member.memberName = nameUpToNul(bytes + kName, kNameBytes);
        member.memberDate = h.s16(kDate);
        member.memberCrc = 0;
        member.memberSize = h.u32(kSize);
        const std::int64_t packed = h.u32(kPacked);
        const std::int64_t dataEnd = pos + 1 + static_cast<std::int64_t>(kHeaderBytes) + packed;
        if (dataEnd > fileLength) return kMemberDamaged;
        seekTo(stream, dataEnd);
        return kMemberRead;
    }
}

}  // namespace krv::formats_detail
