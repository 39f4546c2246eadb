// Upload directory sets stored behind the configuration record.
#include "common/dirsets.h"

#include <cstring>

#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/replace.h"

namespace krv {
namespace {

// Offsets inside one 206-byte set.
constexpr int kSourceDirAt = 0;
// The paths fill bytes 0 to 185, path i starting at i * 31: destDir (i = 2) lies at 62, and the
// first number follows at 186.
constexpr int kPathWidth = 31;  // six str31 paths follow each other
constexpr int kTotalDupLimitAt = 186;
constexpr int kExecDupLimitAt = 188;
constexpr int kAgeLimitAt = 190;
constexpr int kConferenceAt = 192;
// 194 + 12 = 206, so this block ends the set exactly.
constexpr int kReservedAt = 194;
constexpr int kReservedWidth = 12;

// The order here is the order on disk, and directorySetValid pairs its names with it by index.
// Moving an entry changes the file format.
std::string DirectorySet::*const kPaths[] = {
    &DirectorySet::sourceDir, &DirectorySet::sourceList, &DirectorySet::destDir,
    &DirectorySet::destList,  &DirectorySet::failDir,    &DirectorySet::failList,
};

// The low byte goes first whatever the host's byte order: 300 (0x012C) is stored as 2C 01.
void putWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t getWord(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

}  // namespace

std::size_t directorySetCount(std::int64_t fileLength) {
    if (fileLength <= kConfigRecordSize) return 0;
    // Integer division drops a partial set at the end: 500 bytes behind the record count as 2
    // sets, since 500 / 206 is 2.
    return static_cast<std::size_t>((fileLength - kConfigRecordSize) / kDirectorySetSize);
}

void encodeDirectorySet(const DirectorySet& set, std::uint8_t* out) {
    // The zero fill supplies the terminator and the padding of each path, as only the text itself
    // is copied below.
    std::memset(out, 0, kDirectorySetSize);
    for (int i = 0; i < 6; ++i) {
        const std::string& text = set.*kPaths[i];
        // Values are checked against the width before they are stored.
        if (text.size() < static_cast<std::size_t>(kPathWidth))
            std::memcpy(out + kSourceDirAt + i * kPathWidth, text.data(), text.size());
    }
    // Signed limits are stored by bit pattern, so -1 becomes FF FF; the cast to std::int16_t in
    // decodeDirectorySet turns it back into -1.
    putWord(out + kTotalDupLimitAt, static_cast<std::uint16_t>(set.totalDupLimit));
    putWord(out + kExecDupLimitAt, static_cast<std::uint16_t>(set.execDupLimit));
    putWord(out + kAgeLimitAt, static_cast<std::uint16_t>(set.ageLimit));
    putWord(out + kConferenceAt, set.conference);
    // Carried over unread, so that loading and saving a set keeps these bytes.
    std::memcpy(out + kReservedAt, set.reserved.data(), kReservedWidth);
}

void decodeDirectorySet(const std::uint8_t* in, DirectorySet& set) {
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t* at = in + kSourceDirAt + i * kPathWidth;
        // The scan stops at a zero byte or after 30 characters, so a field without a terminator
        // never runs into the next path.
        std::size_t n = 0;
        while (n + 1 < static_cast<std::size_t>(kPathWidth) && at[n] != 0) ++n;
        set.*kPaths[i] = std::string(reinterpret_cast<const char*>(at), n);
    }
    set.totalDupLimit = static_cast<std::int16_t>(getWord(in + kTotalDupLimitAt));
    set.execDupLimit = static_cast<std::int16_t>(getWord(in + kExecDupLimitAt));
    set.ageLimit = static_cast<std::int16_t>(getWord(in + kAgeLimitAt));
    set.conference = getWord(in + kConferenceAt);
    std::memcpy(set.reserved.data(), in + kReservedAt, kReservedWidth);
}

int readDirectorySets(FILE* stream, std::vector<DirectorySet>& sets, std::size_t maxSets) {
    sets.clear();
    if (std::fseek(stream, kConfigRecordSize, SEEK_SET) != 0) return kDirSetsOk;  // short file
    std::uint8_t record[kDirectorySetSize];
    // The limit is tested first, so no record beyond maxSets is read. A partial record gives a
    // short count and ends the loop like the end of the file.
    while (sets.size() < maxSets && std::fread(record, 1, sizeof record, stream) == sizeof record) {
        DirectorySet set;
        decodeDirectorySet(record, set);
        sets.push_back(set);
    }
    // A short count alone can't tell the end from a failure. After an error the sets read so far
    // stay in `sets`.
    return std::ferror(stream) ? kDirSetsReadError : kDirSetsOk;
}

int loadDirectorySets(const std::string& path, std::vector<DirectorySet>& sets,
                      std::size_t maxSets) {
    FILE* stream = platform::openFile(path, "rb", platform::Share::DenyWrite);
    if (stream == nullptr) return kDirSetsCannotOpen;
    int rc = readDirectorySets(stream, sets, maxSets);
    std::fclose(stream);
    return rc;
}

std::vector<std::uint8_t> configFileImage(const std::vector<std::uint8_t>& recordBytes,
                                          const std::vector<DirectorySet>& sets) {
    std::vector<std::uint8_t> image(recordBytes);
    // Forces the record to its fixed length, so that the first set lands where readDirectorySets
    // seeks to.
    image.resize(kConfigRecordSize, 0);
    // Zeroed room for the sets: two of them make 4696 + 412 = 5108 bytes.
    image.resize(kConfigRecordSize + sets.size() * kDirectorySetSize, 0);
    for (std::size_t i = 0; i < sets.size(); ++i)
        encodeDirectorySet(sets[i], image.data() + kConfigRecordSize + i * kDirectorySetSize);
    return image;
}

int replaceConfigFile(const std::string& path, const std::vector<std::uint8_t>& image, FILE* held) {
    // Held exclusively until the new file is in place: no reader may hold it meanwhile.
    FILE* own = nullptr;
    // A file that doesn't exist yet has no readers to keep out, so it is created without this
    // step.
    if (held == nullptr && platform::fileExists(path)) {
        own = platform::openFile(path, "rb", platform::Share::Exclusive);
        if (own == nullptr) return kDirSetsCannotOpen;
    }
    int rc = platform::replaceFileContents(path, image.data(), image.size());
    // Closes only the handle opened here; `held` remains the caller's.
    if (own) std::fclose(own);
    return rc == 0 ? kDirSetsOk : kDirSetsWriteError;
}

// Zero means "not set": with 0 here and 80 in the configuration the result is 80, while a set's
// own 50 wins.
int effectiveTotalDupLimit(const DirectorySet& set, const ConfigRecord& cfg) {
    return set.totalDupLimit != 0 ? set.totalDupLimit : cfg.dupTotalLimit;
}

int effectiveExecDupLimit(const DirectorySet& set, const ConfigRecord& cfg) {
    return set.execDupLimit != 0 ? set.execDupLimit : cfg.dupExecLimit;
}

int effectiveAgeLimit(const DirectorySet& set, const ConfigRecord& cfg) {
    return set.ageLimit != 0 ? set.ageLimit : cfg.defaultAgeLimit;
}

std::string directorySetLogLine(const DirectorySet* set, int number, int count) {
    const std::string source =
        set && !set->sourceDir.empty() ? set->sourceDir : std::string("Unconfigured");
    char tail[48];
    // Only the numbers go through the fixed buffer: two ints of at most 11 characters and 9 fixed
    // ones fit in 48. The path is joined as a string, so its length doesn't matter.
    std::snprintf(tail, sizeof tail, "  (%d of %d)\n", number, count);
    return " Directory:       " + source + tail;
}

std::string withTrailingSlash(std::string dir) {
    // An empty value must stay empty, as a slash alone would name the root directory.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// Stops at the first broken rule; `problem` may be null and is left alone when the set is valid.
bool directorySetValid(const DirectorySet& set, std::string* problem) {
    auto fail = [&](const std::string& why) {
        if (problem) *problem = why;
        return false;
    };
    const char* names[] = {"sourceDir", "sourceList", "destDir", "destList", "failDir", "failList"};
    for (int i = 0; i < 6; ++i) {
        // 30 characters is the limit because the 31st byte holds the terminator.
        if ((set.*kPaths[i]).size() >= static_cast<std::size_t>(kPathWidth))
            return fail(std::string(names[i]) + " is longer than 30 characters");
    }
    if (set.sourceDir.empty()) return fail("the source directory is empty");
    // Destination and failure directories may be empty. The comparisons below are plain text, so a
    // uniform ending keeps "a" and "a/" from passing as different.
    for (const std::string* dir : {&set.sourceDir, &set.destDir, &set.failDir})
        if (!dir->empty() && dir->back() != '/') return fail(*dir + " does not end in '/'");
    if (set.sourceDir == set.destDir)
        return fail("the source and destination directories are the same");
    if (set.sourceDir == set.failDir)
        return fail("the source and failure directories are the same");
    // Two empty lists don't clash, hence the test for empty.
    if (!set.sourceList.empty() && set.sourceList == set.destList)
        return fail("the source and destination description lists are the same");
    if (!set.sourceList.empty() && set.sourceList == set.failList)
        return fail("the source and failure description lists are the same");
    if (set.totalDupLimit < 0 || set.totalDupLimit > 100)
        return fail("the total duplication limit is outside 0..100");
    if (set.execDupLimit < 0 || set.execDupLimit > 100)
        return fail("the executable duplication limit is outside 0..100");
    if (set.ageLimit < 0) return fail("the age limit is negative");
    return true;
}

int compactDirectorySets(std::vector<DirectorySet>& sets) {
    int firstMoved = 0;
    std::vector<DirectorySet> kept;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (sets[i].sourceDir.empty()) {
            // Remembers the first removal only. The set behind index i takes over number i + 1,
            // which is also the index where the search below starts.
            if (firstMoved == 0 && i + 1 < sets.size()) firstMoved = static_cast<int>(i) + 1;
            continue;
        }
        kept.push_back(sets[i]);
    }
    // Only a removal with sets behind it moves numbers.
    bool anyBehind = false;
    if (firstMoved)
        for (std::size_t i = static_cast<std::size_t>(firstMoved); i < sets.size(); ++i)
            anyBehind = anyBehind || !sets[i].sourceDir.empty();
    sets.swap(kept);
    // Sets A, empty, B give 2, because B becomes number 2. A, empty, empty gives 0: no remaining
    // set was renumbered.
    return anyBehind ? firstMoved : 0;
}

}  // namespace krv
