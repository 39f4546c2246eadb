/*
 * Turns member records into fixed-size byte blocks and back, and looks after the per-node work
 * file that holds them. A member goes from recordMember through the encoder into the stream kept
 * in the shared set state, and readers get the blocks back in the order written. That stream
 * serves both writing and reading, so C requires a flush or a reposition such as rewind between
 * the two.
 */
#include "processor/dupdata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/report.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "processor/fileentry.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv {

namespace {
// Shifts put the low byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34
// 12.
void putLe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
std::uint32_t getLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
constexpr int kCrcOffset = 512;
constexpr int kSizeOffset = 516;
constexpr int kDateOffset = 520;
}  // namespace

std::string dupDataFilePath(const FileEntry& entry) {
    std::string tag = runState().nodeTag;
    if (tag.empty()) {
        char text[8];
        // The cast limits the number to four hex digits, which fit the buffer: node 26 gives 001A.
        std::snprintf(text, sizeof text, "%04hX", static_cast<unsigned short>(runState().workNode));
        tag = text;
    }
    // Without a dot, rfind gives npos and substr keeps the whole name, so FOO.ZIP and FOO both
    // give FOO.
    const std::string base = entry.name.substr(0, entry.name.rfind('.'));
    return withTrailingSlash(config().dataWorkDir) + "$DAT" + tag + "/" + base + "." + entry.oldExt;
}

FILE* createDupDataFile(const std::string& path) {
    // Never appended to what an earlier upload of the same name left: its records would
    // count as this upload's members.
    return platform::openFile(path, "w+b", platform::Share::Exclusive);
}

int removeStaleDupData(const std::string& directory) {
    const std::string dir = withTrailingSlash(directory);
    int removed = 0;
    bool failed = false;
    const unsigned kinds = platform::kAttrReadOnly | platform::kAttrHidden;
    for (const platform::DirEntry& file : platform::findFiles(dir, "*.*", kinds)) {
        if (platform::removeFile(dir + file.name) == 0)
            ++removed;
        else
            failed = true;
    }
    // One failure does not stop the loop, but its -1 replaces the count of files removed.
    return failed ? -1 : removed;
}

std::string encodeDupDataRecord(const DupDataRecord& record) {
    std::string bytes(kDupDataRecordSize, '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    // One byte short of the field, so the zero fill leaves a NUL after the longest name.
    std::size_t n = std::min<std::size_t>(record.name.size(), kDupDataNameSize - 1);
    std::memcpy(p, record.name.data(), n);
    putLe32(p + kCrcOffset, record.crc);
    putLe32(p + kSizeOffset, static_cast<std::uint32_t>(record.size));
    putLe32(p + kDateOffset, record.date);
    return bytes;
}

DupDataRecord decodeDupDataRecord(const unsigned char* bytes) {
    DupDataRecord record;
    const void* nul = std::memchr(bytes, 0, kDupDataNameSize);
    std::size_t n = nul ? static_cast<const unsigned char*>(nul) - bytes : kDupDataNameSize;
    record.name.assign(reinterpret_cast<const char*>(bytes), n);
    record.crc = getLe32(bytes + kCrcOffset);
    record.size = static_cast<std::int32_t>(getLe32(bytes + kSizeOffset));
    record.date = static_cast<std::uint16_t>(getLe32(bytes + kDateOffset) & 0xFFFF);
    return record;
}

int writeDupDataRecord(FILE* stream, const DupDataRecord& record) {
    std::string bytes = encodeDupDataRecord(record);
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() ? 0 : -1;
}

int readDupDataRecord(FILE* stream, DupDataRecord& record) {
    unsigned char bytes[kDupDataRecordSize];
    // A read error also gives 0 and leaves the record unchanged; ferror on the stream tells it
    // from the end.
    if (std::fread(bytes, 1, sizeof bytes, stream) != sizeof bytes) return 0;
    record = decodeDupDataRecord(bytes);
    return 1;
}

void recordMember(const DupDataRecord& record, FileEntry& entry) {
    FILE* data = setState().dupDataFile;
    if (data == nullptr || writeDupDataRecord(data, record) == 0) return;
    reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "dup data");
    // A reason for deferral set earlier is kept.
    if (!entry.isDeferred())
        entry.deferred = "its member records could not be written to the dup data file";
}

}  // namespace krv
