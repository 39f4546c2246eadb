/*
 * Checks the index from the cheapest test to the dearest: open, signature, trailer, and only then
 * a CRC pass over both files. Each failure returns its own code at once, and the result object
 * keeps whatever was filled in up to that point. The trailer must be decoded before the main file
 * is read, because its compiledLength bounds that file's CRC.
 */
#include "common/dupdb_validate.h"

#include <cstdio>
#include <string_view>

#include "common/dupdb.h"
#include "common/dupdb_bytes.h"
#include "common/dupdb_crc.h"

namespace krv {

namespace {

constexpr long kTrailerSize = 12;

// Reads exactly `length` bytes at `offset`; false when the file holds fewer.
bool readAt(FILE* file, long offset, char* out, std::size_t length) {
    if (offset < 0 || std::fseek(file, offset, SEEK_SET) != 0) return false;
    return std::fread(out, 1, length, file) == length;
}

}  // namespace

int validateDupDatabase(const std::string& mainPath, const std::string& indexPath,
                        const DupValidateOptions& options, DupValidation& result) {
    // A reused object must not carry values over: after an early return trailerRead is false
    // again.
    result = DupValidation{};
    FILE* index = platform::openFile(indexPath, "rb", options.indexShare);
    if (index == nullptr) return kValidationCannotOpenIndex;

    char signature[4];
    if (!readAt(index, 0, signature, sizeof signature) ||
        std::string_view(signature, sizeof signature) != kDupSignature) {
        std::fclose(index);
        return kValidationBadSignature;
    }
    long indexLength = -1;
    if (std::fseek(index, 0, SEEK_END) == 0) indexLength = std::ftell(index);
    result.indexLength = indexLength;

    // A 1040-byte index read from its end has the trailer at 1028, and its CRC covers the first
    // 1032 bytes. If the length could not be had, -1 gives offset -13, which the lower bound of 4
    // rejects as a short index.
    const long trailerOffset = options.trailer == TrailerAt::FileEnd
                                   ? indexLength - kTrailerSize
                                   : indexTrailerOffset(options.entries);
    char trailer[kTrailerSize];
    // A trailer overlapping the signature is no trailer either.
    const bool haveTrailer =
        trailerOffset >= 4 && readAt(index, trailerOffset, trailer, sizeof trailer);
    std::fclose(index);
    if (!haveTrailer) return kValidationShortIndex;

    ByteReader reader(std::string_view(trailer, sizeof trailer));
    reader.readLe32(result.compiledLength);
    reader.readLe32(result.indexCrc);
    reader.readLe32(result.mainCrc);
    result.trailerRead = true;

    // Everything up to and including compiledLength is covered by the index CRC.
    if (options.buffer.empty()) {
        result.indexCheck = fileCrc32(indexPath, trailerOffset + 4);
        result.mainCheck = fileCrc32(mainPath, result.compiledLength);
    } else {
        result.indexCheck = fileCrc32(indexPath, trailerOffset + 4, options.buffer);
        result.mainCheck = fileCrc32(mainPath, result.compiledLength, options.buffer);
    }
    if (result.indexCheck == result.indexCrc && result.mainCheck == result.mainCrc) {
        return kValidationPassed;
    }
    return kValidationFailed;
}

}  // namespace krv
