// Pre-screening: the whole member directory read once before unpacking, for damage,
// encryption, device names, authenticity stamps and the unpacked total.
#include "common/formats.h"
#include "common/formats_internal.h"

namespace krv {

int prescreenStream(FILE* stream, std::int64_t fileLength, std::string_view formatName,
                    std::string_view archiveExt, std::int64_t& totalSize, MemberRecord& member) {
    member.authenticityMark = 0;
    const bool selfExtractor = formats_detail::upper(archiveExt.substr(0, 3)) == "EXE";
    // Only ZIP and plain ARJ archives can carry a stamp; kept as a yes/no product of
    // the marks seen.
    bool stamped = formatName == "ZIP" || (formatName == "ARJ" && !selfExtractor);
    formats_detail::seekTo(stream, 0);
    for (;;) {
        const int read = readNextMember(stream, archiveExt, fileLength, formatName, member);
        if (read != kMemberEnd) stamped = stamped && member.authenticityMark != 0;
        switch (read) {
            case kMemberRead:
                totalSize += member.memberSize;
                continue;
            case kMemberDamaged:
                return kPrescreenDamaged;
            case kMemberCentralDirectory:
                // The central directory decides alone: stamped only when every record
                // there carries the stamp.
                return member.authenticityMark == 2 ? kPrescreenStamped : kPrescreenClean;
            case kMemberEncrypted:
            case kMemberReservedName:
                return read;
            default:
                return stamped ? kPrescreenStamped : kPrescreenClean;
        }
    }
}

}  // namespace krv
