#include "processor/images_parse.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bytereader.h"

namespace krv::images {

namespace {

// A forward-moving view of a source, read a block at a time; every byte it yields comes
// through the bounds-checked reader of the block in hand.
class Window {
  public:
    explicit Window(ByteSource& source) : source_(source), size_(source.size()) {}

    std::uint64_t size() const { return size_; }

    bool byteAt(std::uint64_t offset, std::uint8_t& value) {
        if (offset >= size_) return false;
        if (offset < start_ || offset >= start_ + length_) fill(offset);
        const ByteReader reader(block_, length_);
        const std::uint64_t at = offset - start_;
        if (!reader.has(static_cast<std::size_t>(at), 1)) return false;
        value = reader.u8(static_cast<std::size_t>(at));
        return true;
    }

    // A big-endian 16-bit field at `offset`; false when the file ends inside it.
    bool be16At(std::uint64_t offset, std::uint16_t& value) {
        std::uint8_t high = 0, low = 0;
        if (offset > std::numeric_limits<std::uint64_t>::max() - 1) return false;
        if (!byteAt(offset, high) || !byteAt(offset + 1, low)) return false;
        value = static_cast<std::uint16_t>(high << 8 | low);
        return true;
    }

    bool le16At(std::uint64_t offset, std::uint16_t& value) {
        std::uint8_t low = 0, high = 0;
        if (offset > std::numeric_limits<std::uint64_t>::max() - 1) return false;
        if (!byteAt(offset, low) || !byteAt(offset + 1, high)) return false;
        value = static_cast<std::uint16_t>(high << 8 | low);
        return true;
    }

  private:
    static constexpr std::size_t kBlock = 8192;

    void fill(std::uint64_t offset) {
        start_ = offset;
        length_ = source_.read(offset, block_, kBlock);
        if (length_ > kBlock) length_ = 0;  // a source that claims more than it was given
    }

    ByteSource& source_;
    std::uint64_t size_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
    std::uint8_t block_[kBlock] = {};
};

bool isStartOfFrame(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kGifTrailer = 0x3B;
constexpr std::uint8_t kGifExtension = 0x21;
constexpr std::uint8_t kGifImage = 0x2C;

// Adds without wrapping; a sum past the end of any file stays past it.
std::uint64_t advance(std::uint64_t offset, std::uint64_t by) {
    return by > std::numeric_limits<std::uint64_t>::max() - offset
               ? std::numeric_limits<std::uint64_t>::max()
               : offset + by;
}

std::uint64_t colourTableBytes(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? 3ull << ((flags & 7) + 1) : 0;
}

// Past a run of data sub-blocks (length byte, that many bytes) and its empty terminator.
// false when the file ends first.
bool skipSubBlocks(Window& window, std::uint64_t& offset) {
    for (;;) {
        std::uint8_t length = 0;
        if (!window.byteAt(offset, length)) return false;
        offset = advance(offset, 1);
        if (length == 0) return true;
        offset = advance(offset, length);
    }
}

}  // namespace

std::size_t MemorySource::read(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset >= bytes_.size()) return 0;
    const std::size_t at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(count, bytes_.size() - at);
    std::memcpy(into, bytes_.data() + at, n);
    return n;
}

PictureSize gifSize(ByteSource& source) {
    std::uint8_t header[kGifHeaderSize] = {};
    if (source.read(0, header, sizeof header) != sizeof header) return {};
    const ByteReader reader(header, sizeof header);
    PictureSize size;
    size.width = reader.u16(6);
    size.height = reader.u16(8);
    size.colorBits = (reader.u8(10) & 7) + 1;
    return size;
}

PictureSize jpegSize(ByteSource& source) {
    Window window(source);
    std::uint64_t offset = 2;
    std::uint8_t byte = 0;
    // Every turn moves `offset` forward, so the scan ends within the file's length.
    while (window.byteAt(offset, byte)) {
        ++offset;
        if (byte != 0xFF) continue;
        std::uint8_t marker = 0xFF;
        while (marker == 0xFF) {
            if (!window.byteAt(offset, marker)) return {};
            ++offset;
        }
        if (marker == kStartOfScan) return {};
        std::uint16_t length = 0;
        if (!window.be16At(offset, length)) return {};
        if (isStartOfFrame(marker)) {
            std::uint8_t precision = 0, components = 0;
            std::uint16_t height = 0, width = 0;
            if (length < 8 || !window.byteAt(offset + 2, precision) ||
                !window.be16At(offset + 3, height) || !window.be16At(offset + 5, width) ||
                !window.byteAt(offset + 7, components)) {
                return {};
            }
            return {width, height, components * precision};
        }
        // The length counts its own two bytes; less would lead the scan backwards or
        // keep it where it is.
        if (length < 2) return {};
        offset = advance(offset, length);
    }
    return {};
}

bool hasGifliteMark(ByteSource& source) {
    std::uint8_t block[kGifMarkBlock];
    const std::size_t got = std::min(source.read(0, block, sizeof block), sizeof block);
    const ByteReader reader(block, got);
    static constexpr std::string_view kMark = "GIFLITE";
    for (std::size_t at = 0; at + kMark.size() <= got; ++at) {
        if (reader.matches(at, kMark)) return true;
    }
    return false;
}

std::uint64_t gifStructureEnd(ByteSource& source) {
    Window window(source);
    std::uint8_t flags = 0;
    if (!window.byteAt(10, flags)) return 0;
    // Signature and version (6), screen descriptor (7), global colour table.
    std::uint64_t offset = advance(13, colourTableBytes(flags));
    for (;;) {
        std::uint8_t kind = 0;
        if (!window.byteAt(offset, kind)) return 0;
        if (kind == kGifTrailer) return offset + 1;
        if (kind == kGifExtension) {
            offset = advance(offset, 2);  // introducer and label
        } else if (kind == kGifImage) {
            std::uint8_t imageFlags = 0;
            if (!window.byteAt(advance(offset, 9), imageFlags)) return 0;
            // Descriptor (10), local colour table, LZW minimum code size (1).
            offset = advance(advance(offset, 10), colourTableBytes(imageFlags));
            offset = advance(offset, 1);
        } else {
            return 0;  // not a block of a GIF: the structure is lost here
        }
        if (!skipSubBlocks(window, offset)) return 0;
    }
}

std::uint64_t gifTrailingBytes(ByteSource& source) {
    const std::uint64_t size = source.size();
    if (size < kGifMarkBlock) return 0;
    std::uint8_t block[kGifMarkBlock];
    if (source.read(size - kGifMarkBlock, block, sizeof block) != sizeof block) return 0;
    const ByteReader reader(block, sizeof block);
    std::size_t last = kGifMarkBlock;
    for (std::size_t at = kGifMarkBlock; at-- > 0;) {
        if (reader.u8(at) == kGifTrailer) {
            last = at;
            break;
        }
    }
    if (last == kGifMarkBlock) return 0;
    const std::uint64_t following = kGifMarkBlock - 1 - last;
    if (following == 0) return 0;
    return gifStructureEnd(source) == size - following ? following : 0;
}

}  // namespace krv::images
