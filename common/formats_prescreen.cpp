// Pre-screening: the whole member directory read once before unpacking, for damage,
// encryption, device names, authenticity stamps and the unpacked total.
#include "common/formats.h"
#include "common/formats_internal.h"

namespace krv {

int prescreenStream(FILE* stream, std::int64_t fileLength, std::string_view formatName,
                    std::string_view archiveExt, std::int64_t& totalSize, MemberRecord& member) {
    member.authenticityMark = 0;
    const bool selfExtractor = formats_detail::upper(archiveExt.substr(0, 3)) == "EXE";
    // A ZIP's stamp is judged in its central directory alone. A plain ARJ archive is
    // secured when it holds members and each one shows the mark; kept as a yes/no
    // product of the marks seen.
    bool stamped = formatName == "ARJ" && !selfExtractor;
    bool anyMember = false;
    formats_detail::seekTo(stream, 0);
    for (;;) {
        const int read = readNextMember(stream, archiveExt, fileLength, formatName, member);
        if (read != kMemberEnd) stamped = stamped && member.authenticityMark != 0;
        switch (read) {
            case kMemberRead:
                anyMember = true;
                formats_detail::addSize(totalSize, member.memberFullSize);
                continue;
            case kMemberDamaged:
                return kPrescreenDamaged;
            case kMemberCentralDirectory:
                // Stamped only when the whole directory was read and every record there
                // carries the stamp.
                return member.authenticityMark == 2 ? kPrescreenStamped : kPrescreenClean;
            case kMemberEncrypted:
            case kMemberReservedName:
                return read;
            default:
                return stamped && anyMember ? kPrescreenStamped : kPrescreenClean;
        }
    }
}

}  // namespace krv
