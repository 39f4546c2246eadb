// Bounds-checked access to untrusted bytes: every read names its offset and width and
// yields 0 when the bytes are not there, so that a parser never touches memory outside
// the buffer it was given. Callers check has() before trusting a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace krv {

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }

    // true when `count` bytes exist from `offset` on (no overflow for huge values).
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }

    std::uint8_t u8(std::size_t offset) const { return has(offset, 1) ? data_[offset] : 0; }
    std::int8_t s8(std::size_t offset) const { return static_cast<std::int8_t>(u8(offset)); }

    std::uint16_t u16(std::size_t offset) const {
        if (!has(offset, 2)) return 0;
        return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    }
    std::int16_t s16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }

    std::uint32_t u32(std::size_t offset) const {
        if (!has(offset, 4)) return 0;
        return static_cast<std::uint32_t>(data_[offset]) |
               (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(data_[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
    }
    std::int32_t s32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }

    std::uint64_t u64(std::size_t offset) const {
        if (!has(offset, 8)) return 0;
        return static_cast<std::uint64_t>(u32(offset)) |
               (static_cast<std::uint64_t>(u32(offset + 4)) << 32);
    }

    // true when the bytes at `offset` equal `text` (all of them present).
    bool matches(std::size_t offset, std::string_view text) const {
        if (!has(offset, text.size())) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (data_[offset + i] != static_cast<std::uint8_t>(text[i])) return false;
        }
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A cursor over a byte buffer for sequential little-endian fields: every read fails
// (and leaves the position unchanged) when fewer bytes remain than it needs.
class ByteCursor {
  public:
    explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t position() const { return pos_; }
    // false (and the position unchanged) when fewer than `n` bytes remain.
    bool skip(std::size_t n) {
        if (remaining() < n) return false;
        pos_ += n;
        return true;
    }
    bool readLe16(std::uint16_t& value) {
        if (remaining() < 2) return false;
        value = static_cast<std::uint16_t>(byteAt(0) | byteAt(1) << 8);
        pos_ += 2;
        return true;
    }
    bool readLe32(std::uint32_t& value) {
        if (remaining() < 4) return false;
        value = static_cast<std::uint32_t>(byteAt(0)) | static_cast<std::uint32_t>(byteAt(1)) << 8 |
                static_cast<std::uint32_t>(byteAt(2)) << 16 |
                static_cast<std::uint32_t>(byteAt(3)) << 24;
        pos_ += 4;
        return true;
    }
    bool readLe32(std::int32_t& value) {
        std::uint32_t raw = 0;
        if (!readLe32(raw)) return false;
        value = static_cast<std::int32_t>(raw);
        return true;
    }
    bool readBytes(std::size_t n, std::string_view& out) {
        if (remaining() < n) return false;
        out = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }

  private:
    std::uint32_t byteAt(std::size_t i) const {
        return static_cast<unsigned char>(bytes_[pos_ + i]);
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

inline void appendLe16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

inline void appendLe32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace krv
