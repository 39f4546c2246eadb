// Reading the size and colour depth of an uploaded picture, and the byte-level checks of
// a GIF (the GIFLITE mark, bytes after the trailer). Pictures come from strangers: every
// reader here is bounded by the file's length, and every loop moves forward by at least
// one byte, so no crafted length can make a scan endless or step outside the file.
//
// GIF:   "GIF87a"/"GIF89a" | width (u16 LE) | height (u16 LE) | flags (colour bits = (flags & 7) +
// 1)
//        | ... blocks ... | ';' trailer
// JPEG:  segments FF xx; a start-of-frame segment (C0..CF except C4, C8, CC) holds
//        length (u16 BE) | precision (u8) | height (u16 BE) | width (u16 BE) | components (u8)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace krv::images {

// Where a reader takes the picture's bytes from.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Up to `count` bytes from `offset` into `into`; how many were there.
    virtual std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) = 0;
};

// A picture held in memory.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) override;

  private:
    std::string_view bytes_;
};

struct PictureSize {
    int width = 0;
    int height = 0;
    int colorBits = 0;  // colours = 2 to this power
    bool operator==(const PictureSize&) const = default;
};

inline constexpr std::size_t kGifHeaderSize = 11;
inline constexpr std::size_t kGifMarkBlock = 1024;

// From the first bytes of a GIF; zeros when fewer than 11 are there.
PictureSize gifSize(ByteSource& source);
// From the first start-of-frame segment, scanning from offset 2. Zeros when the scan
// reaches the start of the scan data, the end of the file, a segment cut short by the
// end of the file, or a segment length too small to hold its own length field (which
// would lead the scan backwards or keep it in place) before a frame header.
PictureSize jpegSize(ByteSource& source);

// true when the text GIFLITE occurs in the first 1024 bytes.
bool hasGifliteMark(ByteSource& source);

// The offset just after the GIF's trailer, found by walking its blocks (colour tables,
// extensions, image descriptors and their data sub-blocks); 0 when the blocks do not
// lead to a trailer inside the file.
std::uint64_t gifStructureEnd(ByteSource& source);

// The bytes to cut from the end of a GIF: those that follow the last ';' of its last
// 1024 bytes, when that ';' is the GIF's own trailer. A ';' that is only a data byte of
// a GIF that has lost its trailer is not taken: cutting there would cut picture data.
// 0 for a file shorter than 1024 bytes, without a ';' there, or ending with its trailer.
std::uint64_t gifTrailingBytes(ByteSource& source);

}  // namespace krv::images
