// The record of one uploaded file as it goes through a directory set: what was found,
// what the pipeline counted, and how it ended.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace krv {

// entryFlags bits.
enum EntryFlag : std::uint32_t {
    kEntryVendInfoDesc = 0x0001,  // VENDINFO.DIZ taken as internal description
    kEntryFileIdDesc = 0x0002,    // FILE_ID.DIZ taken as internal description
    kEntryDescSdi = 0x0004,       // DESC.SDI taken as internal description
    kEntryInternalDescMask = 0x0007,
    kEntryListedInSource = 0x0008,  // the source description list had an entry
    kEntrySecured = 0x0010,         // authentic/secured archive
    kEntryImbeddedPath = 0x0020,    // a subdirectory inside the archive
    kEntryNestedArchive = 0x0040,
    kEntryNestedImage = 0x0080,
    kEntryGifLite = 0x0100,
    kEntryPreVerify = 0x0200,  // the upload pre-verification file
    kEntryPrivUser = 0x0400,
    kEntryPrivFile = 0x0800,
    kEntryPrivilegedMask = 0x0C00,
    kEntryKeep = 0x1000,
    kEntryRename = 0x2000,
    kEntryDelete = 0x4000,
    kEntryMoved = 0x8000,
};

// marks bits.
enum EntryMark : std::uint8_t {
    kMarkPrivateUpload = 0x01,
    kMarkBbsAd = 0x02,
    kMarkTcanName = 0x04,
    kMarkTcanDesc = 0x08,
    kMarkTcanMinSize = 0x10,
    kMarkTcanMaxSize = 0x20,
    kMarkExcluded = 0x40,
    kMarkCommentFailed = 0x80,
};

// Failure codes (negative results) and the other result values.
enum ResultCode : int {
    kResultNone = 0,
    kFailUnknown = -1,      // UNK
    kFailDosName = -2,      // DOS
    kFailUnpack = -3,       // ERR
    kFailChecker = -4,      // CHK
    kFailDuplicate = -5,    // DUP
    kFailPack = -6,         // PCK
    kFailAge = -7,          // AGE
    kFailEncrypted = -8,    // ENC
    kFailTcan = -9,         // TCN
    kFailImage = -10,       // BAD
    kFailResolution = -11,  // RES
    kFailGifLite = -12,     // GLT
    kFailWorkSpace = -13,   // WRK
    kFailEmpty = -14,       // MTY
    kResultPathLevel = 90,  // a subdirectory level without error
    kResultKept = 201,      // passed, left in its own format
    kResultNeverProcess = 202,
};

// A size as a signed 32-bit record field stores it: negative sizes as 0, sizes beyond the
// field as its largest value.
inline std::int32_t storedSize(std::int64_t size) {
    if (size < 0) return 0;
    if (size > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(size);
}

struct FileEntry {
    std::string name;    // NAME.EXT upper case; the base name once processing starts
    std::string oldExt;  // up to three characters after the first '.'
    std::string newExt;  // extension after processing
    std::int32_t format = 0;
    std::uint32_t entryFlags = 0;
    std::uint8_t marks = 0;
    std::int32_t exitCode = 0;
    // Sizes are counted in 64 bits; the record fields that store them keep their widths
    // and take storedSize().
    std::int64_t originalSize = 0;
    std::int64_t newSize = 0;
    std::int32_t fileCount = 0;
    std::int32_t dupCount = 0;
    std::int32_t exeCount = 0;
    std::int32_t exeDupCount = 0;
    std::uint8_t dupPercent = 0;
    std::uint8_t exeDupPercent = 0;
    std::int32_t newestDate = 0;
    std::int32_t oldestDate = 0x7FFF;
    std::int32_t ageMonths = 0;
    std::int64_t totalBytes = 0;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    std::int32_t colorBits = 0;
    std::int32_t result = 0;
    // Set when a check could not be made (no room on a disk, the database locked): the
    // upload is left where it was, unjudged and unrecorded, for a later run; the text
    // says what could not be done and is logged with the upload's result line.
    std::string deferred;
    // Set when the upload was to be moved and could not be: why. It stays where it is,
    // recorded as waiting, and a later run moves it without testing it again.
    std::string notMoved;
    // The upload's process data record is already written (before its members went into
    // the database), so the end of the set does not write it again.
    bool recordWritten = false;

    bool isDeferred() const { return !deferred.empty(); }
    // A deferred upload has not passed, whatever its result says.
    bool passed() const { return result >= 0 && !isDeferred(); }
    // Failed and judged: a deferred upload is neither passed nor failed.
    bool failed() const { return result < 0 && !isDeferred(); }
    bool privileged() const { return (entryFlags & kEntryPrivilegedMask) != 0; }
};

}  // namespace krv
