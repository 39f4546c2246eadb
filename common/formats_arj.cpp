// ARJ members.
//
// Every header starts with 60 EA and its basic header size (2 bytes); then the first
// header of `first size` bytes:
//   +0 first size (1)  +1 version (1)  +2 minimum version (1)  +3 host OS (1)
//   +4 ARJ flags (1)   +5 method (1)   +6 file type (1)        +7 reserved (1)
//   +8 date-time (4)   +12 packed (4)  +16 size (4)            +20 CRC (4)
//   +24 filespec position (2)  +26 access mode (2)  +28 host data (2)  [+30 more]
// followed by the NUL-terminated name and comment (all inside the basic header size),
// the header CRC (4), extended headers (each a 2-byte size, that many bytes and a
// 4-byte CRC; a size of 0 ends them) and the packed data. A basic header size of 0
// ends the archive. Current archivers write a first header larger than 30 bytes, so
// the name is found through the first size, not at a fixed place. Only files (type 0
// binary, 1 text) are members: directory entries, volume and chapter labels are
// passed over.
#include <ctime>
#include <vector>

#include "common/bytereader.h"
#include "common/formats_internal.h"

namespace krv::formats_detail {

namespace {

constexpr std::size_t kFixedBytes = 32;  // basic header size plus the first 30 bytes
constexpr std::int64_t kMaxBasicSize = 2600;
constexpr std::int64_t kMinFirstSize = 30;
constexpr std::int64_t kMainHeaderScanStart = 42;
constexpr std::uint8_t kMainSecured = 0x40;
constexpr std::uint8_t kMainOldSecured = 0x02;
constexpr std::uint8_t kFlagGarbled = 0x01;
constexpr std::uint8_t kHostUnix = 2;
constexpr std::uint8_t kHostNext = 8;
constexpr std::uint8_t kTypeMainHeader = 2;
constexpr std::uint8_t kTypeChapterLabel = 5;

enum : std::size_t {
    kBasicSize = 0,
    kFirstSize = 2,
    kHostOs = 5,
    kFlags = 6,
    kFileType = 8,
    kDateTime = 10,
    kPacked = 14,
    kSize = 18,
    kCrc = 22,
};

// Where the packed data of a header at `start` with basic size `basic` begins, after
// its CRC and extended headers; -1 when they run past the file.
std::int64_t dataStart(StreamWindow& window, std::int64_t fileLength, std::int64_t start,
                       std::int64_t basic) {
    std::int64_t at = start + 4 + basic + 4;
    for (;;) {
        if (at + 2 > fileLength) return -1;
        const ByteReader sizeBytes = window.view(at, 2);
        if (sizeBytes.size() != 2) return -1;
        const std::int64_t extended = sizeBytes.u16(0);
        at += 2;
        if (extended == 0) return at;
        at += extended + 4;
    }
}

// The member's DOS date. Archivers on UNIX hosts store the time as seconds since 1970
// instead of a DOS date and time; those are turned into the local date, as the
// archiver itself shows them.
int memberDosDate(std::uint8_t hostOs, std::uint32_t stamp) {
    if (hostOs != kHostUnix && hostOs != kHostNext) {
        return static_cast<std::int16_t>(stamp >> 16);
    }
    const std::time_t seconds = static_cast<std::time_t>(stamp);
    const std::tm* local = std::localtime(&seconds);
    if (local == nullptr || local->tm_year < 80 || local->tm_year > 207) return 0;
    const int date = ((local->tm_year - 80) << 9) | ((local->tm_mon + 1) << 5) | local->tm_mday;
    return static_cast<std::int16_t>(date);
}

// The first call skips the main header and takes the secured marks from its flags.
void startArchive(FILE* stream, std::int64_t fileLength, MemberRecord& member, bool reduced) {
    std::uint8_t bytes[2 + kFixedBytes];
    const std::size_t got = readUpTo(stream, bytes, sizeof bytes);
    const ByteReader h(bytes, got);
    if (!reduced && h.has(2 + kFlags, 1) && (h.u8(2 + kFlags) & (kMainSecured | kMainOldSecured))) {
        member.authenticityMark = 1;
    }
    std::int64_t next = kMainHeaderScanStart;
    // A comment in the main header must not be taken for a member.
    const std::int64_t basic = h.u16(2);
    if (h.matches(0, "\x60\xEA") && h.has(2, 2) && basic <= kMaxBasicSize) {
        const std::int64_t end = 4 + basic + 6;
        if (end > next && end <= fileLength) next = end;
    }
    seekTo(stream, next);
}

// One header at `start` (its 60): kMemberRead with the member filled in, or another
// result; `next` is where the scan goes on.
int readHeader(StreamWindow& window, std::int64_t fileLength, std::int64_t start,
               MemberRecord& member, std::int64_t& next, bool& isFile) {
    const std::int64_t pos = start + 1;  // just after the 60
    next = pos + 1;
    const std::vector<std::uint8_t> fixed = [&] {
        const ByteReader view = window.view(pos + 1, kFixedBytes);
        return std::vector<std::uint8_t>(view.data(), view.data() + view.size());
    }();
    const ByteReader h(fixed.data(), fixed.size());
    if (h.has(kBasicSize, 2) && h.u16(kBasicSize) == 0) return kMemberEnd;
    if (fixed.size() != kFixedBytes) return kMemberDamaged;

    const std::int64_t basic = h.u16(kBasicSize);
    const std::int64_t first = h.u8(kFirstSize);
    const std::int64_t packed = h.s32(kPacked);
    if (packed < 0 || pos + packed + 36 > fileLength) return kMemberDamaged;
    if (basic > kMaxBasicSize || first < kMinFirstSize || first > basic) {
        return kMemberDamaged;
    }
    if (start + 4 + basic > fileLength) return kMemberDamaged;
    const std::int64_t data = dataStart(window, fileLength, start, basic);
    if (data < 0 || data + packed > fileLength) return kMemberDamaged;
    next = data + packed;
    const std::uint8_t type = h.u8(kFileType);
    isFile = type < kTypeMainHeader || type > kTypeChapterLabel;
    if (!isFile) return kMemberRead;
    if (h.u8(kFlags) & kFlagGarbled) return kMemberEncrypted;

    member.memberDate = memberDosDate(h.u8(kHostOs), h.u32(kDateTime));
    member.memberSize = h.u32(kSize);
    member.memberFullSize = member.memberSize;
    member.memberCrc = h.u32(kCrc);
    const std::size_t namesLength = static_cast<std::size_t>(basic - first);
    const ByteReader names = window.view(start + 4 + first, namesLength);
    if (names.size() != namesLength) return kMemberDamaged;
    member.memberName = nameUpToNul(names.data(), names.size());
    return kMemberRead;
}

}  // namespace

int readArjMember(FILE* stream, std::int64_t fileLength, MemberRecord& member, bool reduced) {
    std::int64_t from = 0;
    StreamWindow* window = &listingWindow(stream, fileLength, from);
    if (from == 0) {
        startArchive(stream, fileLength, member, reduced);
        window = &listingWindow(stream, fileLength, from);
    } else if (!reduced) {
        member.authenticityMark = 1;
    }
    for (;;) {
        const std::int64_t found = window->find(from, Signature::Arj);
        if (found < 0) {
            leaveListing(stream, window->endSeen(), true);
            return kMemberEnd;
        }
        bool isFile = true;
        std::int64_t next = found + 1;
        const int result = readHeader(*window, fileLength, found, member, next, isFile);
        if (result == kMemberRead && !isFile) {
            from = next;
            continue;
        }
        leaveListing(stream, next, result != kMemberRead);
        return result;
    }
}

}  // namespace krv::formats_detail
