#include "common/dupdb_crc.h"

#include <libdeflate.h>

#include <cstdio>
#include <memory>
#include <new>

#include "platform/file.h"

namespace krv {

std::uint32_t crc32Bytes(const void* data, std::size_t length, std::uint32_t previous) {
    // libdeflate applies the initial value and the final complement itself, so a
    // previous result of 0 starts a fresh CRC and any result can be continued.
    return libdeflate_crc32(previous, data, length);
}

std::uint32_t fileCrc32(const std::string& path, std::int64_t limit,
                        std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return 0;
    FILE* file = platform::openFile(path, "rb", platform::Share::Exclusive);
    if (file == nullptr) return 0;
    // Large reads go straight into the caller's buffer; stdio buffering only copies.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::uint32_t crc = 0;
    std::int64_t remaining = limit > 0 ? limit : -1;
    bool failed = false;
    while (remaining != 0) {
        std::size_t want = buffer.size();
        if (remaining > 0 && static_cast<std::uint64_t>(remaining) < want) {
            want = static_cast<std::size_t>(remaining);
        }
        const std::size_t got = std::fread(buffer.data(), 1, want, file);
        crc = crc32Bytes(buffer.data(), got, crc);
        if (remaining > 0) remaining -= static_cast<std::int64_t>(got);
        if (got < want) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    std::fclose(file);
    return failed ? 0 : crc;
}

std::uint32_t fileCrc32(const std::string& path, std::int64_t limit) {
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kCrcDefaultBlock]);
    if (!block) return 0;
    return fileCrc32(path, limit, std::span<std::uint8_t>(block.get(), kCrcDefaultBlock));
}

}  // namespace krv
