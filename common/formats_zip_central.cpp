// The ZIP central directory as an index of local header positions: found through the
// end record (and the ZIP64 end record and its locator when the classic fields are
// marked 0xFFFF/0xFFFFFFFF), read once per listing and only when a member needs it.
//
// End record "PK" 5 6: +8 entries on this disk (2), +10 entries (2), +12 directory size
// (4), +16 directory offset (4), +20 comment length (2). ZIP64 locator "PK" 6 7 (20
// bytes, just before the end record): +8 offset of the ZIP64 end record (8). ZIP64 end
// record "PK" 6 6: +32 entries (8), +40 directory size (8), +48 directory offset (8).
// Central record "PK" 1 2: +14 date (2), +16 CRC (4), +20 packed (4), +24 size (4),
// +28 name length, +30 extra length, +32 comment length, +42 local header offset (4),
// 46 bytes, then name, extra field and comment.
//
// The offsets a directory states are relative to the start of the archive; a
// self-extractor's stub before it shifts them all by the same amount, which is taken
// from where the directory really lies.
#include <algorithm>
#include <vector>

#include "common/bytereader.h"
#include "common/formats_internal.h"

namespace krv::formats_detail {

namespace {

constexpr std::int64_t kEndBytes = 22;
constexpr std::int64_t kLongestComment = 0xFFFF;
constexpr std::int64_t kLocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kRecordBytes = 46;
constexpr std::uint32_t kMarked32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarked16 = 0xFFFF;
// An index of this many entries takes 32 MB; members beyond it are listed as their
// local headers have them.
constexpr std::size_t kMaxEntries = 1u << 20;

struct DirectoryCache {
    FILE* stream = nullptr;
    std::int64_t fileLength = -1;
    bool built = false;
    std::vector<ZipCentralEntry> entries;
};

DirectoryCache& directoryCache() {
    static DirectoryCache cache;
    return cache;
}

struct Extent {
    std::int64_t start = 0;  // where the records lie in the file
    std::int64_t end = 0;    // where the end records begin
    std::int64_t shift = 0;  // file position minus stated offset
};

// Where the central records lie, or false when no end record can be trusted.
bool locateDirectory(StreamWindow& window, std::int64_t fileLength, Extent& extent) {
    const std::int64_t tailStart =
        std::max<std::int64_t>(0, fileLength - kEndBytes - kLongestComment);
    const ByteReader view =
        window.view(tailStart, static_cast<std::size_t>(fileLength - tailStart));
    const std::vector<std::uint8_t> tailBytes(view.data(), view.data() + view.size());
    const ByteReader tail(tailBytes.data(), tailBytes.size());
    if (tail.size() < static_cast<std::size_t>(kEndBytes)) return false;
    // The last end record whose comment fits in the file.
    std::size_t at = tail.size() - static_cast<std::size_t>(kEndBytes);
    for (;; --at) {
        if (tail.matches(at, "PK\x05\x06") &&
            at + static_cast<std::size_t>(kEndBytes) + tail.u16(at + 20) <= tail.size()) {
            break;
        }
        if (at == 0) return false;
    }
    const std::int64_t endRecord = tailStart + static_cast<std::int64_t>(at);
    std::uint64_t size = tail.u32(at + 12);
    std::uint64_t offset = tail.u32(at + 16);
    std::int64_t recordsEnd = endRecord;
    const bool marked = tail.u16(at + 8) == kMarked16 || tail.u16(at + 10) == kMarked16 ||
                        size == kMarked32 || offset == kMarked32;
    if (marked && endRecord >= kLocatorBytes) {
        const std::int64_t locatorAt = endRecord - kLocatorBytes;
        const ByteReader locator = window.view(locatorAt, static_cast<std::size_t>(kLocatorBytes));
        if (locator.matches(0, "PK\x06\x07")) {
            const std::uint64_t stated = locator.u64(8);
            // The stated place first, then just before the locator (a stub shifts it).
            const std::int64_t candidates[] = {
                stated <= static_cast<std::uint64_t>(locatorAt) ? static_cast<std::int64_t>(stated)
                                                                : -1,
                locatorAt - static_cast<std::int64_t>(kZip64EndBytes)};
            for (const std::int64_t candidate : candidates) {
                if (candidate < 0) continue;
                const ByteReader record = window.view(candidate, kZip64EndBytes);
                if (!record.matches(0, "PK\x06\x06") || record.size() != kZip64EndBytes) continue;
                size = record.u64(40);
                offset = record.u64(48);
                recordsEnd = candidate;
                break;
            }
        }
    }
    if (size > static_cast<std::uint64_t>(recordsEnd)) return false;
    extent.end = recordsEnd;
    extent.start = recordsEnd - static_cast<std::int64_t>(size);
    // A writer that streamed a ZIP64 archive may leave the offset marked without a ZIP64
    // end record; the records are then taken to start where the directory lies.
    extent.shift = offset <= static_cast<std::uint64_t>(extent.start)
                       ? extent.start - static_cast<std::int64_t>(offset)
                       : 0;
    return true;
}

void readDirectory(FILE* stream, std::int64_t fileLength, std::vector<ZipCentralEntry>& out) {
    StreamWindow window(stream);
    Extent extent;
    if (fileLength <= 0 || !locateDirectory(window, fileLength, extent)) return;
    std::int64_t at = extent.start;
    while (at + static_cast<std::int64_t>(kRecordBytes) <= extent.end && out.size() < kMaxEntries) {
        const ByteReader r = window.view(at, kRecordBytes);
        if (r.size() != kRecordBytes || !r.matches(0, "PK\x01\x02")) break;
        const std::int64_t nameLength = r.u16(28);
        const std::int64_t extraLength = r.u16(30);
        const std::int64_t next =
            at + static_cast<std::int64_t>(kRecordBytes) + nameLength + extraLength + r.u16(32);
        if (next > extent.end) break;
        ZipCentralEntry entry;
        entry.date = r.u16(14);
        entry.crc = r.u32(16);
        entry.packed = r.u32(20);
        entry.size = r.u32(24);
        std::uint64_t local = r.u32(42);
        bool usable = true;
        if (entry.packed == kMarked32 || entry.size == kMarked32 || local == kMarked32) {
            const bool wantSize = entry.size == kMarked32;
            const bool wantPacked = entry.packed == kMarked32;
            const bool wantOffset = local == kMarked32;
            const ByteReader extra =
                window.view(at + static_cast<std::int64_t>(kRecordBytes) + nameLength,
                            static_cast<std::size_t>(extraLength));
            usable = readZip64Extra(extra, wantSize, wantPacked, wantOffset, entry.size,
                                    entry.packed, local);
        }
        if (usable && local <= static_cast<std::uint64_t>(fileLength)) {
            entry.localOffset = static_cast<std::int64_t>(local) + extent.shift;
            out.push_back(entry);
        }
        at = next;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ZipCentralEntry& a, const ZipCentralEntry& b) {
                         return a.localOffset < b.localOffset;
                     });
}

}  // namespace

bool readZip64Extra(const ByteReader& extra, bool wantSize, bool wantPacked, bool wantOffset,
                    std::uint64_t& size, std::uint64_t& packed, std::uint64_t& offset) {
    std::size_t at = 0;
    while (extra.has(at, 4)) {
        const std::size_t id = extra.u16(at);
        const std::size_t length = extra.u16(at + 2);
        if (!extra.has(at + 4, length)) return false;
        if (id == 1) {
            std::size_t field = at + 4;
            const std::size_t end = field + length;
            for (auto [want, value] : {std::pair{wantSize, &size}, std::pair{wantPacked, &packed},
                                       std::pair{wantOffset, &offset}}) {
                if (!want) continue;
                if (field + 8 > end) return false;
                *value = extra.u64(field);
                field += 8;
            }
            return true;
        }
        at += 4 + length;
    }
    return false;
}

void forgetZipCentralDirectory() {
    DirectoryCache& cache = directoryCache();
    cache.built = false;
    cache.stream = nullptr;
    std::vector<ZipCentralEntry>().swap(cache.entries);
}

const ZipCentralEntry* findZipCentralEntry(FILE* stream, std::int64_t fileLength,
                                           std::int64_t localOffset) {
    DirectoryCache& cache = directoryCache();
    if (!cache.built || cache.stream != stream || cache.fileLength != fileLength) {
        forgetZipCentralDirectory();
        const std::int64_t position = tellPos(stream);
        readDirectory(stream, fileLength, cache.entries);
        seekTo(stream, position);
        cache.stream = stream;
        cache.fileLength = fileLength;
        cache.built = true;
    }
    const auto it = std::lower_bound(
        cache.entries.begin(), cache.entries.end(), localOffset,
        [](const ZipCentralEntry& e, std::int64_t offset) { return e.localOffset < offset; });
    if (it == cache.entries.end() || it->localOffset != localOffset) return nullptr;
    return &*it;
}

}  // namespace krv::formats_detail
