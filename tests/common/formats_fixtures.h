// Fixture helpers of the format tests: archives made by the real archivers in a
// temporary directory, small hand-made archives, and a reader of whole listings.
#pragma once

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/formats.h"
#include "support/test_support.h"

namespace krv::test {

// Slots for the formats whose members are read, all built in.
inline FormatSettings archiveSlots() {
    FormatSettings settings;
    const char* exts[] = {"ZIP", "ARJ", "ARC", "PAK", "LZH", "RAR", "SQZ", "ZOO", "HYP"};
    settings.archiverCount = 9;
    for (std::size_t i = 0; i < 9; ++i) {
        settings.archiverExt[i] = exts[i];
        settings.archiverKnown[i] = true;
    }
    return settings;
}

inline std::uint32_t crcOf(const std::string& bytes) {
    return static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
}

// Little-endian byte builder for hand-made archives.
struct Bytes {
    std::string data;
    Bytes& u8(unsigned v) {
        data.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& text(const std::string& t) {
        data += t;
        return *this;
    }
};

// One stored ZIP member as a local header and its central record.
struct ZipEntry {
    std::string name;
    std::string content;
    unsigned versionNeeded = 20;
    unsigned flags = 0;
    unsigned madeBy = 20;
    unsigned internalAttributes = 0;
    unsigned date = 0x4EB1;  // 2019-05-17
};

// A stored ZIP in the classic layout, written by hand because no current tool writes
// the version-20 records with the stamp attributes that an authenticity stamp leaves.
inline std::string buildZip(const std::vector<ZipEntry>& entries) {
    Bytes out;
    std::vector<std::uint32_t> offsets;
    for (const ZipEntry& e : entries) {
        offsets.push_back(static_cast<std::uint32_t>(out.data.size()));
        out.text("PK\x03\x04").u16(e.versionNeeded).u16(e.flags).u16(0).u16(0).u16(e.date);
        out.u32(crcOf(e.content)).u32(e.content.size()).u32(e.content.size());
        out.u16(e.name.size()).u16(0).text(e.name).text(e.content);
    }
    const std::size_t centralStart = out.data.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        out.text("PK\x01\x02").u16(e.madeBy).u16(e.versionNeeded).u16(e.flags).u16(0).u16(0);
        out.u16(e.date).u32(crcOf(e.content)).u32(e.content.size()).u32(e.content.size());
        out.u16(e.name.size()).u16(0).u16(0).u16(0).u16(e.internalAttributes).u32(0);
        out.u32(offsets[i]).text(e.name);
    }
    const std::size_t centralSize = out.data.size() - centralStart;
    out.text("PK\x05\x06").u16(0).u16(0).u16(entries.size()).u16(entries.size());
    out.u32(centralSize).u32(centralStart).u16(0);
    return out.data;
}

// Runs an archiver in `dir`; false when it failed.
inline bool runTool(const std::vector<std::string>& argv, const std::string& dir) {
    return runProgram(argv, dir).exitCode == 0;
}

struct Listed {
    int result = 0;  // the reader's result for this entry
    std::string name;
    int date = 0;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    bool executable = false;
};

// Reads members until the reader stops; the last entry holds the final result.
inline std::vector<Listed> listStream(FILE* stream, std::int64_t length, const std::string& format,
                                      const std::string& ext,
                                      MemberReader kind = MemberReader::Full) {
    std::vector<Listed> out;
    MemberRecord member;
    for (int guard = 0; guard < 100000; ++guard) {
        const int r = readNextMember(stream, ext, length, format, member, kind);
        out.push_back({r, member.memberName, member.memberDate, member.memberCrc, member.memberSize,
                       member.memberIsExecutable});
        if (r != kMemberRead) break;
    }
    return out;
}

inline std::vector<Listed> listBytes(const std::string& bytes, const std::string& format,
                                     const std::string& ext = "ZIP",
                                     MemberReader kind = MemberReader::Full) {
    std::string copy = bytes.empty() ? std::string(1, '\0') : bytes;
    FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    auto out = listStream(f, static_cast<std::int64_t>(bytes.size()), format, ext, kind);
    fclose(f);
    return out;
}

inline int prescreenBytes(const std::string& bytes, const std::string& format,
                          const std::string& ext, std::int64_t* total = nullptr) {
    std::string copy = bytes.empty() ? std::string(1, '\0') : bytes;
    FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    MemberRecord member;
    std::int64_t sum = 0;
    const int r =
        prescreenStream(f, static_cast<std::int64_t>(bytes.size()), format, ext, sum, member);
    fclose(f);
    if (total != nullptr) *total = sum;
    return r;
}

// Identification of the bytes as a stream. Identification from bytes already read must
// agree: from the whole file, which is then never read again, and from a head of a few
// bytes that leaves the rest to be read where a rule looks.
inline int identifyBytes(const std::string& bytes, const std::string& path,
                         const FormatSettings& settings) {
    std::string copy = bytes.empty() ? std::string(1, '\0') : bytes;
    FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    const auto length = static_cast<std::int64_t>(bytes.size());
    const int r = identifyStream(f, length, path, settings);
    fclose(f);

    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_EQ(identifyHead({data, bytes.size()}, length, path, settings, {}), r)
        << "from the whole file, " << path;
    for (const std::size_t headLength : {std::size_t{0}, std::size_t{3}, std::size_t{16}}) {
        if (headLength >= bytes.size()) continue;
        const ReadAtFunction rest = [&](std::int64_t offset, std::uint8_t* out,
                                        std::size_t count) -> std::size_t {
            EXPECT_GE(offset, static_cast<std::int64_t>(headLength)) << "read again";
            if (offset < 0 || offset >= length) return 0;
            const std::size_t n = std::min(count, bytes.size() - static_cast<std::size_t>(offset));
            std::memcpy(out, data + offset, n);
            return n;
        };
        EXPECT_EQ(identifyHead({data, headLength}, length, path, settings, rest), r)
            << "from a head of " << headLength << " bytes, " << path;
    }
    return r;
}

inline int dosDate(int year, int month, int day) {
    return static_cast<std::int16_t>(((year - 1980) << 9) | (month << 5) | day);
}

}  // namespace krv::test
