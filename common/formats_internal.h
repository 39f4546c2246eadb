// Helpers shared by the format readers; not part of the module's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytereader.h"
#include "common/formats.h"

namespace krv::formats_detail {

std::int64_t tellPos(FILE* stream);
// Seeks to an absolute position; false when the position is negative or the seek fails.
bool seekTo(FILE* stream, std::int64_t position);
// Reads up to `count` bytes; returns how many arrived.
std::size_t readUpTo(FILE* stream, std::uint8_t* buffer, std::size_t count);
// The self-extractor scan over a file's bytes.
int scanSelfExtractorIn(const ReadAtFunction& readAt, const FormatSettings& settings);
// ASCII upper-casing.
std::string upper(std::string_view text);
// A stored name up to its first NUL.
std::string nameUpToNul(const std::uint8_t* bytes, std::size_t count);

// The headers the signature scans look for.
enum class Signature {
    Zip,  // "PK" 3 4 (local header) or "PK" 1 2 (central record)
    Arj,  // 60 EA
    Arc,  // 1A followed by a header type 2..11 or the end mark 0
};

// A window over an archive stream, read in blocks that grow while a scan finds
// nothing: the readers parse and scan from memory, so that each byte of the archive is
// read once whatever it holds, instead of a seek back for every candidate byte.
class StreamWindow {
  public:
    explicit StreamWindow(FILE* stream) : stream_(stream) {}

    // Starts over on `stream`, nothing of it read yet (the buffer's room is kept).
    void restart(FILE* stream);

    // Up to `count` bytes from `offset`: fewer where the stream ends, none for a negative
    // offset. The bytes stay valid until the next call.
    ByteReader view(std::int64_t offset, std::size_t count);
    // The first position at or after `from` where the signature starts with all its bytes
    // present, or -1 when the stream ends first.
    std::int64_t find(std::int64_t from, Signature signature);
    // The position just after the last byte of the stream seen (its end once a scan
    // failed).
    std::int64_t endSeen() const { return start_ + static_cast<std::int64_t>(length_); }

  private:
    // Reads from `offset` at least `need` bytes (a block or more); false when the seek
    // fails.
    bool fill(std::int64_t offset, std::size_t need);

    FILE* stream_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t start_ = 0;
    std::size_t length_ = 0;
    std::size_t block_ = 1024;
    bool atEnd_ = false;  // the last fill reached the end of the stream
};

// A listing reads its archive through one window from member to member: a header that
// the last read brought in is taken from memory, not read again after a seek back.
// The window in use for `stream`, and in `from` where the listing goes on: the window
// kept when the stream is where the previous member of this listing left it, else a
// fresh one and the stream's own position (a listing starts with the stream at 0).
StreamWindow& listingWindow(FILE* stream, std::int64_t fileLength, std::int64_t& from);
// Ends a member's reading: the listing goes on at `next`. The stream is left where the
// window's reads took it; `seek` puts it at `next` as well (the end of a listing).
void leaveListing(FILE* stream, std::int64_t next, bool seek = false);
// Forgets the listing of `stream`: its next member is looked for from the stream's own
// position.
void dropListing(FILE* stream);

// The first position p >= from with p + lookahead < size where the signature starts in
// `data`, or `size` when there is none; scans whole vectors at a time.
std::size_t findSignature(const std::uint8_t* data, std::size_t size, std::size_t from,
                          Signature signature);
// How many bytes after its first a signature needs.
inline std::size_t signatureLookahead(Signature signature) {
    return signature == Signature::Zip ? 3 : 1;
}

// Adds a member's size to a running total without overflowing.
inline void addSize(std::int64_t& total, std::uint64_t size) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
    const std::uint64_t room = total >= 0 ? kMax - static_cast<std::uint64_t>(total) : kMax;
    total = size >= room ? INT64_MAX : total + static_cast<std::int64_t>(size);
}

// One member of each format; `reduced` selects the system manager's reader.
int readZipMember(FILE* stream, std::int64_t fileLength, MemberRecord& member, bool reduced);
int readArjMember(FILE* stream, std::int64_t fileLength, MemberRecord& member, bool reduced);
int readArcMember(FILE* stream, std::int64_t fileLength, MemberRecord& member);

// What the central directory of a ZIP tells about the member whose local header starts
// at a file position: its CRC, sizes and date. Looked up for members whose local header
// leaves them out (a data descriptor follows the data, or ZIP64 sizes).
struct ZipCentralEntry {
    std::int64_t localOffset = 0;  // in the file, after any self-extractor stub
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t date = 0;
};

// The central entry of the local header at `localOffset` of the archive being listed, or
// nullptr when the directory cannot be found or does not name it. The directory is read
// once per listing, at the first member that needs it.
const ZipCentralEntry* findZipCentralEntry(FILE* stream, std::int64_t fileLength,
                                           std::int64_t localOffset);
// Forgets the directory read for the listing before; called as a listing starts.
void forgetZipCentralDirectory();

// Reads the ZIP64 extended information field (id 1) from an extra field: the 64-bit
// values that stand for the header's fields marked 0xFFFFFFFF, in their order
// (size, packed, local header offset). Each `want` flag says whether that field is
// marked; false when a marked value is missing.
bool readZip64Extra(const ByteReader& extra, bool wantSize, bool wantPacked, bool wantOffset,
                    std::uint64_t& size, std::uint64_t& packed, std::uint64_t& offset);

}  // namespace krv::formats_detail
