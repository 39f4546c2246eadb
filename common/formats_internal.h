// Helpers shared by the format readers; not part of the module's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/formats.h"

namespace krv::formats_detail {

std::int64_t tellPos(FILE* stream);
// Seeks to an absolute position; false when the position is negative or the seek fails.
bool seekTo(FILE* stream, std::int64_t position);
// Reads up to `count` bytes; returns how many arrived.
std::size_t readUpTo(FILE* stream, std::uint8_t* buffer, std::size_t count);
// ASCII upper-casing.
std::string upper(std::string_view text);
// A stored name up to its first NUL.
std::string nameUpToNul(const std::uint8_t* bytes, std::size_t count);

// One member of each format; `reduced` selects the system manager's reader.
int readZipMember(FILE* stream, std::int64_t fileLength, MemberRecord& member, bool reduced);
int readArjMember(FILE* stream, std::int64_t fileLength, MemberRecord& member, bool reduced);
int readArcMember(FILE* stream, std::int64_t fileLength, MemberRecord& member);

}  // namespace krv::formats_detail
