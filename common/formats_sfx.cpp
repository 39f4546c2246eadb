// The self-extractor scan: a program's first 60,000 bytes searched for the signature
// that each archiver's self-extracting stub leaves at its usual place.
#include <algorithm>
#include <vector>

#include "common/bytereader.h"
#include "common/formats.h"
#include "common/formats_internal.h"

namespace krv {

using formats_detail::readUpTo;
using formats_detail::scanSelfExtractorIn;
using formats_detail::seekTo;

namespace {

// The farthest byte any test reads is p + 9, the end of "SFX" at p + 7, so a position with 11
// bytes after it can be tested whole.
constexpr std::size_t kOverlap = 11;  // longest look-ahead from one position
constexpr std::int64_t kSkipFrom = 40000;
constexpr std::int64_t kSkipTo = 40989;
constexpr std::int64_t kScanEnd = 60000;

// The format whose signature sits at position p of the block, or "".
const char* signatureAt(const ByteReader& block, std::size_t p, std::int64_t offset) {
    // Byte 5 is compared as signed, so values of 0x80 and above pass as well as 0 to 9.
    if ((offset < 3500 || offset > 9500) && block.matches(p, "PK\x03\x04") &&
        block.u8(p + 4) != 0 && block.s8(p + 5) < 10) {
        return "ZIP";
    }
    if (offset < 1024 && block.matches(p, "aRJsfX")) return "ARJ";
    if (offset < 100) {
        if (block.matches(p, "'s SFX")) return "LZH";
        if (block.matches(p, "RSFX")) return "RAR";
    }
    if (offset > 18000 && block.matches(p, "SQZ") && block.matches(p + 7, "SFX")) return "SQZ";
    return "";
}

}  // namespace

int scanSelfExtractor(FILE* stream, const FormatSettings& settings) {
    return scanSelfExtractorIn(
        [stream](std::int64_t offset, std::uint8_t* out, std::size_t count) -> std::size_t {
            return seekTo(stream, offset) ? readUpTo(stream, out, count) : 0;
        },
        settings);
}

// Tests positions in ascending order, block by block, and the first signature found decides the
// format.
int formats_detail::scanSelfExtractorIn(const ReadAtFunction& readAt,
                                        const FormatSettings& settings) {
    const std::size_t size =
        static_cast<std::size_t>(std::clamp(settings.diskBufferSize, 8192, 16384));
    std::vector<std::uint8_t> buffer(size);
    std::int64_t start = 0;
    for (;;) {
        const std::size_t got = readAt(start, buffer.data(), size);
        // A failed seek, a read error and the end of the stream all arrive here as a short count.
        // It also ends the loop: past this test, each block moves the start forward.
        if (got <= kOverlap) return kFormatUnknown;
        const ByteReader block(buffer.data(), got);
        // The first position this block cannot test whole. With 8192 bytes read, positions 0 to
        // 8180 are tested and the next block starts at 8181.
        std::int64_t next = start + static_cast<std::int64_t>(got - kOverlap);
        for (std::size_t p = 0; p + kOverlap < got; ++p) {
            const std::int64_t offset = start + static_cast<std::int64_t>(p);
            const char* name = signatureAt(block, p, offset);
            if (*name != '\0') return findArchiver(settings, name);
            // Checked after the signature test, so 40000 itself is still examined, while 40001 to
            // 40988 are passed over.
            if (offset == kSkipFrom) {
                next = kSkipTo;
                break;
            }
            if (offset >= kScanEnd) return kFormatUnknown;
        }
        start = next;
    }
}

}  // namespace krv
