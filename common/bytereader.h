// Bounds-checked access to untrusted bytes: every read names its offset and width and
// yields 0 when the bytes are not there, so that a parser never touches memory outside
// the buffer it was given. Callers check has() before trusting a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace krv {

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }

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

}  // namespace krv
