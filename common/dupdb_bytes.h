// Little-endian field access for the database files. Untrusted bytes are read only
// through ByteReader, which refuses to run past the end of its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace krv {

// Holds a view, not a copy, so the underlying bytes must outlive the reader and every view
// readBytes hands out. pos_ never passes bytes_.size(), which keeps the subtraction in remaining()
// from wrapping.
class ByteReader {
  public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t position() const { return pos_; }
    // false (and the position unchanged) when fewer than `n` bytes remain.
    bool skip(std::size_t n) {
        // Compared against what is left rather than as pos_ + n, which could wrap for a huge n and
        // pass.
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
    // Goes through the unsigned overload, so the bytes FF FF FF FF give -1. On failure value keeps
    // what it held.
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
    // Does no bounds check: the callers test remaining() first. The cast to unsigned char stops a
    // byte such as 0x80 from sign-extending into the higher bits.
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

// Low byte first: 0x01020304 is appended as 04 03 02 01.
inline void appendLe32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace krv
