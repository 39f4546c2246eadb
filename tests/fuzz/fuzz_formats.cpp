// Identification, member reading and pre-screening of one input, read through an
// in-memory stream as an upload would be read from disk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/formats.h"

namespace {

// Puts one input through identification, pre-screening and member reading, aborting on a result
// outside the sets listed here. Each call gets a fresh stream over the same copied bytes, so no
// reader inherits another's file position, and the settings from slots() are built once and shared
// by later inputs.
krv::FormatSettings slots() {
    krv::FormatSettings settings;
    const char* exts[] = {"ZIP", "ARJ", "ARC", "PAK", "LZH", "RAR", "SQZ", "ZOO", "HYP", "UC2"};
    settings.archiverCount = 10;
    for (std::size_t i = 0; i < 10; ++i) {
        settings.archiverExt[i] = exts[i];
        // Slots 0 to 8 are known. Slot 9, UC2, has an extension but is not known, so FILE.UC2
        // tries that case.
        settings.archiverKnown[i] = i < 9;
    }
    return settings;
}

// The stream borrows the vector's memory, so the vector must outlive it and keep its size.
FILE* openInput(std::vector<std::uint8_t>& copy) {
    return fmemopen(copy.data(), copy.size(), "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;  // an in-memory stream cannot be empty
    static const krv::FormatSettings settings = slots();
    std::vector<std::uint8_t> copy(data, data + size);
    const auto length = static_cast<std::int64_t>(size);

    for (const char* path : {"UPLOAD.ZIP", "SETUP.EXE", "FILE.UC2", "NONAME"}) {
        FILE* stream = openInput(copy);
        // A stream that can't be made says nothing about the readers, so the input is dropped.
        if (stream == nullptr) return 0;
        const int format = krv::identifyStream(stream, length, path, settings);
        fclose(stream);
        if (format < -1 || (format > 9 && format != 87 && format != 89 && format != 99)) {
            std::abort();
        }
    }
    for (const char* format : {"ZIP", "ARJ", "ARC", "PAK"}) {
        for (const char* ext : {format, "EXE"}) {
            FILE* stream = openInput(copy);
            if (stream == nullptr) return 0;
            krv::MemberRecord member;
            std::int64_t total = 0;
            const int result = krv::prescreenStream(stream, length, format, ext, total, member);
            fclose(stream);
            if (result != 0 && result != 100 && result != -3 && result != -8 && result != -2) {
                std::abort();
            }
        }
        FILE* stream = openInput(copy);
        if (stream == nullptr) return 0;
        krv::MemberRecord member;
        // The loop ends only when the reader stops answering kMemberRead; a reader that didn't
        // advance would hang here.
        while (krv::readNextMember(stream, format, length, format, member,
                                   krv::MemberReader::Reduced) == krv::kMemberRead) {
            if (member.memberName.size() > krv::kMemberNameMax) std::abort();
        }
        fclose(stream);
    }
    return 0;
}
