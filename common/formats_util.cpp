// Stream and text helpers of the format readers.
#include <cctype>

#include "common/formats_internal.h"

namespace krv::formats_detail {

std::int64_t tellPos(FILE* stream) {
    return static_cast<std::int64_t>(ftello(stream));
}

// A negative position fails here without moving the stream.
bool seekTo(FILE* stream, std::int64_t position) {
    if (position < 0) return false;
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

// A short count may mean the end of the stream or an error; the result does not tell them apart.
std::size_t readUpTo(FILE* stream, std::uint8_t* buffer, std::size_t count) {
    return count == 0 ? 0 : fread(buffer, 1, count, stream);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Without a NUL among the count bytes, all of them become the name.
std::string nameUpToNul(const std::uint8_t* bytes, std::size_t count) {
    std::size_t length = 0;
    while (length < count && bytes[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace krv::formats_detail
