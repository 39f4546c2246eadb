// The member reader: picks the format's reader and turns the stored name into the
// name the board compares (upper case, no directory), refusing device names.
#include "common/formats.h"
#include "common/formats_internal.h"

namespace krv {

using formats_detail::upper;

namespace {

// Names that DOS opens as devices instead of files.
bool isReservedDeviceName(const std::string& name) {
    static constexpr const char* kDevices[] = {"AUX", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
                                               "CON", "LPT1",   "LPT2", "LPT3", "NUL",  "PRN"};
    for (const char* device : kDevices) {
        if (name == device) return true;
    }
    return false;
}

void cutName(std::string& name) {
    if (name.size() > kMemberNameMax) name.resize(kMemberNameMax);
}

// Upper-cases the stored name and keeps its last component; the directory is dropped
// before the name is cut, so a long path cannot hide the name that matters.
int finishFullName(MemberRecord& member) {
    std::string name = upper(member.memberName);
    const std::size_t slash = name.find_last_of("/\\:");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    cutName(name);
    member.memberName = name;
    const std::size_t dot = name.find_last_of('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    if (isReservedDeviceName(base)) return kMemberReservedName;
    if (dot != std::string::npos) {
        member.memberIsExecutable = isExecutableExtension(name.substr(dot + 1)) != 0;
    }
    return kMemberRead;
}

}  // namespace

MemberRecord& currentMember() {
    static MemberRecord member;
    return member;
}

int readNextMember(FILE* stream, std::string_view archiveExt, std::int64_t fileLength,
                   std::string_view formatName, MemberRecord& member, MemberReader kind) {
    const bool reduced = kind == MemberReader::Reduced;
    member.memberName.clear();
    if (!reduced) member.memberIsExecutable = false;
    const bool selfExtractor = upper(archiveExt.substr(0, 3)) == "EXE";
    int result = kMemberEnd;
    if (formatName == "ZIP") {
        result = formats_detail::readZipMember(stream, fileLength, member, reduced);
    } else if (formatName == "ARJ") {
        if (selfExtractor) return kMemberEnd;
        result = formats_detail::readArjMember(stream, fileLength, member, reduced);
    } else if ((formatName == "ARC" || formatName == "PAK") && !reduced) {
        if (selfExtractor) return kMemberEnd;
        result = formats_detail::readArcMember(stream, fileLength, member);
    } else {
        return kMemberEnd;
    }
    if (result != kMemberRead) {
        if (result != kMemberEnd && result != kMemberCentralDirectory) member.memberName.clear();
        return result;
    }
    if (reduced) {
        cutName(member.memberName);
        return kMemberRead;
    }
    if (member.memberName.empty()) return kMemberRead;
    return finishFullName(member);
}

int readNextMember(FILE* stream, std::string_view archiveExt, std::int64_t fileLength,
                   int archiverIndex, const FormatSettings& settings, MemberReader kind) {
    if (archiverIndex < 0 || archiverIndex >= kArchiverSlots) return kMemberEnd;
    const std::string& format = settings.archiverExt[static_cast<std::size_t>(archiverIndex)];
    return readNextMember(stream, archiveExt, fileLength, format, currentMember(), kind);
}

}  // namespace krv
