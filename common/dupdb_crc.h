// The CRC-32 shared by all three programs: the one ZIP and ARJ store (reflected
// polynomial 0xEDB88320, initial value 0xFFFFFFFF, result complemented).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace krv {

// CRC-32 of a byte range; `previous` continues an earlier result.
std::uint32_t crc32Bytes(const void* data, std::size_t length, std::uint32_t previous = 0);
inline std::uint32_t crc32Bytes(std::string_view bytes, std::uint32_t previous = 0) {
    return crc32Bytes(bytes.data(), bytes.size(), previous);
}

// Block size used by the overload without a caller buffer.
inline constexpr std::size_t kCrcDefaultBlock = 256 << 10;

// CRC-32 of the first `limit` bytes of the file at `path`; a limit of 0 or below, or
// one beyond the end, means the whole file. The file is opened read-only with
// exclusive sharing and read in blocks of the buffer's size. A file that cannot be
// opened (missing, or open in another process) or read gives 0.
std::uint32_t fileCrc32(const std::string& path, std::int64_t limit,
                        std::span<std::uint8_t> buffer);
std::uint32_t fileCrc32(const std::string& path, std::int64_t limit = 0);

// CRC-32 of what an open binary stream holds from its current position to the end, in
// blocks of the buffer's size. `failed` tells a read error.
std::uint32_t streamCrc32(FILE* stream, std::span<std::uint8_t> buffer, bool& failed);

}  // namespace krv
