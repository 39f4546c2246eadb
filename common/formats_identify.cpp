// Format identification: header signatures, the GIF/JPEG rules and the extension rules.
#include <algorithm>
#include <cstring>

#include "common/bytereader.h"
#include "common/formats.h"
#include "common/formats_internal.h"

namespace krv {

using formats_detail::readUpTo;
using formats_detail::seekTo;
using formats_detail::upper;

namespace {

// Enough for the longest header rule: the ARC check looks at bytes up to offset 14.
constexpr std::size_t kHeaderBytes = 16;

// The bytes of the file being identified: those of the head already read, the rest read
// when a rule looks beyond it.
class Source {
  public:
    // Keeps a view of the head and a reference to the function, so both must outlive the object.
    Source(std::span<const std::uint8_t> head, const ReadAtFunction& more)
        : head_(head), more_(more) {}

    // Returns how many bytes arrived, which may be fewer than asked. A read may straddle the head:
    // with 10 head bytes, 4 bytes from offset 8 take 2 from the head and then ask more_ for 2 at
    // offset 10.
    std::size_t read(std::int64_t offset, std::uint8_t* out, std::size_t count) const {
        if (offset < 0 || count == 0) return 0;
        std::size_t done = 0;
        if (static_cast<std::uint64_t>(offset) < head_.size()) {
            const auto at = static_cast<std::size_t>(offset);
            done = std::min(count, head_.size() - at);
            std::memcpy(out, head_.data() + at, done);
        }
        // Without a function the bytes beyond the head simply count as absent.
        if (done < count && more_) {
            done += more_(offset + static_cast<std::int64_t>(done), out + done, count - done);
        }
        return done;
    }

  private:
    std::span<const std::uint8_t> head_;
    const ReadAtFunction& more_;
};

// The format a header names, as a format name ("" when none), or one of the picture
// results in `picture`.
std::string headerFormat(const Source& file, std::int64_t fileLength, const ByteReader& h,
                         const FormatSettings& settings, int* picture) {
    *picture = kFormatUnknown;
    // "PK" 3 4 with a plausible version byte.
    if (h.matches(0, "PK\x03\x04") && h.has(4, 2) && h.u8(4) != 0 && h.s8(5) < 10) {
        return "ZIP";
    }
    if (h.matches(0, "\x60\xEA")) return "ARJ";
    if (h.matches(2, "-lh")) return "LZH";
    if (h.matches(0, "Rar!\x1A\x07")) return "RAR";
    // ARC, PAK and HYP share this first byte, so the second one decides. The letters of HYP lie
    // above 11 and cannot be taken for a header type.
    if (h.matches(0, "\x1A")) {
        if (!h.has(1, 1)) return "";
        const int c = h.s8(1);
        if (c >= 2 && c <= 11) {
            // A PAK archive ends with FE 00; look at the byte two before the end.
            std::uint8_t tail = 0;
            // PAK is tried before ARC because types 2 to 9 fit both. Only the FE is compared, and
            // a length below 2 skips the read.
            if (fileLength >= 2 && file.read(fileLength - 2, &tail, 1) == 1 && tail == 0xFE) {
                return "PAK";
            }
            if (c <= 9) {
                // Walks over the stored name, which starts at offset 2 and must be printable and
                // end in a NUL. "A.TXT" fills offsets 2 to 6 and stops at i = 7. Twelve characters
                // still pass with the NUL at 14; a thirteenth takes i to 15 and fails, as does an
                // empty name with i still 2.
                std::size_t i = 2;
                while (i <= 14 && h.has(i, 1) && h.u8(i) >= 0x21 && h.u8(i) <= 0x7F) ++i;
                if (i > 2 && i <= 14 && h.has(i, 1) && h.u8(i) == 0) return "ARC";
            }
            return "";
        }
        if (h.matches(1, "HP") || h.matches(1, "ST")) return "HYP";
        return "";
    }
    if (h.matches(0, "ZOO 2.")) return "ZOO";
    if (h.matches(0, "HLSQZ")) return "SQZ";
    // With the setting off, a GIF goes on to the end and stays unknown, as does one with another
    // version than 87a or 89a.
    if (settings.recogniseGif && h.matches(0, "GIF8")) {
        if (h.matches(4, "7a")) {
            *picture = kFormatGif87;
        } else if (h.matches(4, "9a")) {
            *picture = kFormatGif89;
        }
        return "";
    }
    if (settings.recogniseJpeg && h.matches(0, "\xFF\xD8\xFF")) {
        *picture = kFormatJpeg;
        return "";
    }
    return "";
}

}  // namespace

FormatSettings formatSettingsFrom(const ConfigRecord& cfg, bool uploadHandler) {
    FormatSettings settings;
    settings.archiverCount = cfg.archiverCount;
    for (std::size_t i = 0; i < kArchiverSlots; ++i) {
        settings.archiverExt[i] = cfg.archiverExt[i];
        settings.archiverKnown[i] = cfg.archiverKnown[i] != 0;
    }
    // Outside the upload handler pictures are always recognised. Within it they are only when a
    // tester command or a minimum is configured: a gifMinWidth of 320 alone is enough.
    settings.recogniseGif = !uploadHandler || !cfg.gifTesterCommand.empty() ||
                            cfg.gifMinWidth != 0 || cfg.gifMinHeight != 0 || cfg.gifMinColors != 0;
    settings.recogniseJpeg = !uploadHandler || !cfg.jpegTesterCommand.empty() ||
                             cfg.jpegMinWidth != 0 || cfg.jpegMinHeight != 0 ||
                             cfg.jpegMinColors != 0;
    settings.diskBufferSize = cfg.diskBufferSize;
    return settings;
}

// Returns the first slot whose extension agrees in its first three characters, or -1. The
// comparison is case-sensitive, and empty slots never match.
int findArchiver(const FormatSettings& settings, std::string_view name) {
    const std::string_view wanted = name.substr(0, 3);
    // The count comes from the configuration, so it is held to the size of the arrays.
    const int count =
        settings.archiverCount < kArchiverSlots ? settings.archiverCount : kArchiverSlots;
    for (int i = 0; i < count; ++i) {
        const std::string& ext = settings.archiverExt[static_cast<std::size_t>(i)];
        if (!ext.empty() && std::string_view(ext).substr(0, 3) == wanted) return i;
    }
    return -1;
}

// Only the first three characters count, in either case, so "exe.bak" is executable too.
int isExecutableExtension(std::string_view ext) {
    static constexpr const char* kExecutable[] = {"EXE", "COM", "SYS", "OVL", "OVR", "DLL"};
    const std::string first = upper(ext.substr(0, 3));
    for (const char* candidate : kExecutable) {
        if (first == candidate) return 1;
    }
    return 0;
}

// Takes everything after the first dot of the last path component: "a.d/b.tar.gz" gives "tar.gz".
// hasDot tells a name ending in its only dot from one without a dot, since both give an empty
// string.
std::string extensionAfterFirstDot(const std::string& path, bool* hasDot) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find('.', start);
    if (hasDot != nullptr) *hasDot = dot != std::string::npos;
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

namespace {

// The header is judged first, then the extension may replace that result. A name without a dot
// keeps what the header gave.
int identify(const Source& file, std::int64_t fileLength, const std::string& path,
             const FormatSettings& settings) {
    std::uint8_t bytes[kHeaderBytes] = {};
    const std::size_t got = file.read(0, bytes, kHeaderBytes);
    const ByteReader header(bytes, got);

    int picture = kFormatUnknown;
    const std::string name = headerFormat(file, fileLength, header, settings, &picture);
    // A format name must still be turned into a slot, so a recognised archive that no slot is
    // configured for gives -1.
    int result = name.empty() ? picture : findArchiver(settings, name);

    bool hasDot = false;
    const std::string ext = upper(extensionAfterFirstDot(path, &hasDot));
    if (!hasDot) return result;
    // File names are compared upper-cased, as the board shows them.
    if (ext.compare(0, 3, "EXE") == 0 && result == kFormatUnknown) {
        return formats_detail::scanSelfExtractorIn(
            [&file](std::int64_t offset, std::uint8_t* out, std::size_t count) {
                return file.read(offset, out, count);
            },
            settings);
    }
    const std::string ext3 = ext.substr(0, 3);
    const int count =
        settings.archiverCount < kArchiverSlots ? settings.archiverCount : kArchiverSlots;
    for (int i = 0; i < count; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        // Slots marked known are not matched by extension, so a file merely named like such an
        // archive is not taken for one. For the others a matching extension wins even over a
        // header or picture result.
        if (settings.archiverKnown[slot]) continue;
        const std::string& slotExt = settings.archiverExt[slot];
        if (!slotExt.empty() && upper(slotExt) == ext3) return i;
    }
    return result;
}

}  // namespace

// Works from any stream position, because each read seeks to an absolute offset first. The
// position afterwards is wherever the last read left it, and the stream stays open.
int identifyStream(FILE* stream, std::int64_t fileLength, const std::string& path,
                   const FormatSettings& settings) {
    const ReadAtFunction fromStream = [stream](std::int64_t offset, std::uint8_t* out,
                                               std::size_t count) -> std::size_t {
        // A failed seek counts as no bytes, the same as reading past the end.
        return seekTo(stream, offset) ? readUpTo(stream, out, count) : 0;
    };
    return identify(Source({}, fromStream), fileLength, path, settings);
}

// fileLength is that of the whole file, not of the head. With a 512-byte head and a length of
// 5000, the PAK check asks `more` for the byte at 4998.
int identifyHead(std::span<const std::uint8_t> head, std::int64_t fileLength,
                 const std::string& path, const FormatSettings& settings,
                 const ReadAtFunction& more) {
    return identify(Source(head, more), fileLength, path, settings);
}

}  // namespace krv
