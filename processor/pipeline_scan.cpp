// What a level holds: the scan of its unpack directory (subdirectories, description
// files, nested archives, pictures, plain files), the listing at Fast speed, the
// special files, and the counting of every member.
#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/config.h"
#include "common/dupdb_crc.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/report.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/hooks.h"
#include "processor/pipeline.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv::pipeline {

namespace {

bool debugOn() {
    return reportState().debugLevel != 0;
}

// The description files an archive may carry; never counted.
enum class DescFile { None, FileId, DescSdi, VendInfo };

DescFile descFileOf(const std::string& upperName) {
    if (upperName == "FILE_ID.DIZ") return DescFile::FileId;
    if (upperName == "DESC.SDI") return DescFile::DescSdi;
    if (upperName == "VENDINFO.DIZ") return DescFile::VendInfo;
    return DescFile::None;
}

std::string internalDescPath(const FileEntry& entry) {
    char node[8];
    std::snprintf(node, sizeof node, "%04hX", runState().workNode);
    return config().dataWorkDir + "$DIZ" + node + "/" + entry.name + "." + entry.oldExt;
}

// FILE_ID.DIZ wins over VENDINFO.DIZ, which wins over DESC.SDI.
void takeDescription(DescFile kind, const std::string& name, FileEntry& entry) {
    const int mode = runState().runMode;
    if (!config().insertInternalDesc || (mode & (kModeRetest | kModeConvert)) != 0) return;
    std::uint32_t bit = 0;
    switch (kind) {
        case DescFile::FileId:
            bit = kEntryFileIdDesc;
            break;
        case DescFile::VendInfo:
            if (entry.entryFlags & kEntryFileIdDesc) return;
            bit = kEntryVendInfoDesc;
            break;
        case DescFile::DescSdi:
            if (entry.entryFlags & (kEntryFileIdDesc | kEntryVendInfoDesc)) return;
            bit = kEntryDescSdi;
            break;
        case DescFile::None:
            return;
    }
    const std::string target = internalDescPath(entry);
    if (copyFile(name, target) != 0) {
        logPrintf("   Description file %s could not be copied\n", name.c_str());
        return;
    }
    entry.entryFlags =
        (entry.entryFlags & ~static_cast<std::uint32_t>(kEntryInternalDescMask)) | bit;
}

// A file on disk: a plain file of the unpacked tree, or a special file at Fast speed.
void countFileOnDisk(const std::string& name, bool unpacked, FileEntry& entry) {
    DupDataRecord record;
    record.name = platform::upperCase(name);
    record.crc = fileCrc32(name);
    const std::int64_t size = platform::fileSize(name);
    record.size = storedSize(size);
    platform::DosStamp stamp;
    if (platform::getFileStamp(name, stamp)) record.date = stamp.date;
    countFile(record, isExecutableExtension(platform::extensionOf(name)) != 0, unpacked, entry,
              size, unpacked ? name : std::string());
}

// A plain file of the unpacked tree, read once for its identification and its count.
struct MemberRead {
    std::int64_t headLength = 0;  // bytes of the file at the start of the block
    bool whole = false;           // the head is the whole file
    bool failed = false;          // a read failed: the CRC is not known
};

// Whether reads that brought `total` bytes of a file listed at `size`, the last of them
// `got` of `wanted`, have reached its end: a short read at or past the listed size. The
// file is not read again only to be told so.
bool readToEnd(std::int64_t got, std::size_t wanted, std::int64_t total, std::int64_t size) {
    return got < static_cast<std::int64_t>(wanted) && total >= size;
}

// The file's first block, which serves its identification and the start of its CRC.
MemberRead readMemberHead(platform::WorkFileReader& file, std::uint8_t* block, std::int64_t size) {
    MemberRead read;
    const std::int64_t got = file.read(block, kCrcDefaultBlock);
    if (got < 0) {
        read.failed = true;
        return read;
    }
    read.headLength = got;
    read.whole = readToEnd(got, kCrcDefaultBlock, got, size);
    return read;
}

// Counts the plain file from its head and goes on reading where the head ended. The
// file is closed before the counting, which may remove it.
void countReadFile(platform::WorkFileReader& file, const MemberRead& head, const std::string& name,
                   std::int64_t size, std::int64_t mtime, std::uint8_t* block, FileEntry& entry) {
    DupDataRecord record;
    record.name = platform::upperCase(name);
    bool failed = head.failed;
    std::uint32_t crc = failed ? 0 : crc32Bytes(block, static_cast<std::size_t>(head.headLength));
    std::int64_t total = head.headLength;
    bool atEnd = failed || head.whole;
    while (!atEnd) {
        const std::int64_t got = file.read(block, kCrcDefaultBlock);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) break;
        crc = crc32Bytes(block, static_cast<std::size_t>(got), crc);
        total += got;
        atEnd = readToEnd(got, kCrcDefaultBlock, total, size);
    }
    file.close();
    record.crc = failed ? 0 : crc;
    record.size = storedSize(size);
    platform::DosStamp stamp;
    if (platform::stampFromTime(mtime, stamp)) record.date = stamp.date;
    countFile(record, isExecutableExtension(platform::extensionOf(name)) != 0, true, entry, size,
              name);
}

// Every read-only file of the listing made writable, so that ads and excluded files can
// be removed and the packer can take every file (directories are opened up as they are
// entered; a listing holds no links).
void makeListedWritable(const std::vector<platform::DirEntry>& found) {
    const bool logging = debugOn();
    if (logging) logPrintf("\nSetting R/W access to '*.*'...");
    for (const platform::DirEntry& listed : found) {
        if ((listed.attributes & platform::kAttrDirectory) == 0 &&
            (listed.attributes & platform::kAttrReadOnly) != 0)
            platform::setReadOnly(listed.name, false);
    }
    if (logging) logPrintf("OK\n");
}

void returnedFrom(const char* what, int level) {
    if (debugOn()) logPrintf("\n Returned from %s level %d\n", what, level);
}

// A subdirectory: its own level, in it. It is entered only as a directory one step
// below this one, and left the same way, whatever the length of its path.
int scanSubdirectory(Level& level, const std::string& name, FileEntry& entry) {
    entry.entryFlags |= kEntryImbeddedPath;
    platform::DirectoryId here;
    platform::DirectoryId above;
    const int back = platform::holdCurrentDirectory();
    if (back < 0 || !platform::directoryId(".", here) || !platform::directoryId(name, above) ||
        platform::setCurrentDirectory(name) != 0 || !platform::directoryId("..", above) ||
        !(above == here)) {
        platform::returnToDirectory(back);
        platform::releaseDirectory(back);
        deferUpload(
            level, entry, kFailWorkSpace,
            "subdirectory " + platform::upperCase(name) + " of the archive could not be entered");
        return kFailWorkSpace;
    }
    const int r = processLevel(platform::upperCase(name), kFormatPath, entry, level.number + 1,
                               level.archivePath, nullptr);
    returnedFrom("path", level.number);
    if (platform::returnToDirectory(back) != 0) {
        deferUpload(level, entry, kFailWorkSpace,
                    "the way back from subdirectory " + platform::upperCase(name) + " was lost");
        platform::releaseDirectory(back);
        return kFailWorkSpace;
    }
    platform::releaseDirectory(back);
    return r;
}

// A nested archive: its own level; what it leaves behind is marked read-only so that
// this scan does not take it up again.
int scanNestedArchive(const Level& level, const std::string& name, int format, FileEntry& entry,
                      std::string& produced) {
    entry.entryFlags |= kEntryNestedArchive;
    const int r = processLevel(name, format, entry, level.number + 1, std::string(), &produced);
    returnedFrom("archive", level.number);
    if (r >= 0) platform::setReadOnly(produced, true);
    return r;
}

}  // namespace

int ageOfDate(std::int32_t date) {
    return formatDosDate(static_cast<std::uint16_t>(date));
}

void countFile(const DupDataRecord& record, bool executable, bool unpacked, FileEntry& entry,
               std::int64_t size, const std::string& diskName) {
    if (config().removeAds && removeIfBbsAd(record, diskName)) {
        entry.marks |= kMarkBbsAd;
        return;
    }
    recordMember(record, entry);
    addSaturating(entry.fileCount, 1);
    if (unpacked) {
        statusPrint("\r Files:           %d", entry.fileCount);
        if (debugOn()) logPrintf(" (%s)\n", platform::printableName(record.name).c_str());
    }
    if (executable) addSaturating(entry.exeCount, 1);
    // The real size, not the record's: a member beyond the record field's range counts
    // in full.
    addSaturating(entry.totalBytes, size >= 0 ? size : record.size);

    const bool newest = config().ageCheckMode == kAgeNewest;
    const std::int32_t date = record.date;
    if (!newest) entry.ageMonths += ageOfDate(date);
    if (date > entry.newestDate) {
        entry.newestDate = date;
        if (newest) entry.ageMonths = ageOfDate(date);
    }
    if (date < entry.oldestDate) entry.oldestDate = date;
}

void takeSpecialFile(Level& level, FileEntry& entry) {
    if (level.result != kFailUnknown || level.number != 1) return;
    if (config().processList.empty() || !isSpecialFile(level.fullName)) return;
    level.result = 0;
    // At Fast speed there is no unpack directory; the file is counted where it lies.
    if (level.fast) return;
    // Copied only into this upload's own unpack directory, never into a shared one.
    if (!guardUnpackDir(level, entry, "special file")) return;
    level.unpackedCurrent = false;
    if (copyFile(level.archivePath, level.fullName) != 0) level.result = kFailWorkSpace;
}

void countListing(Level& level, FileEntry& entry) {
    if (level.format < 0 || level.format >= kArchiverSlots) {
        // A special file is its own single member.
        if (level.result == 0) countFileOnDisk(level.fullName, false, entry);
        return;
    }
    FILE* stream = platform::openFile(level.fullName, "rb", platform::Share::DenyWrite);
    if (stream == nullptr) return;
    const std::int64_t length = platform::fileSize(level.fullName);
    const FormatSettings settings = formatSettingsFrom(config(), true);
    MemberRecord& member = currentMember();
    while (readNextMember(stream, level.ext, length, level.format, settings) == kMemberRead) {
        std::string name = member.memberName;
        const std::size_t slash = name.find_last_of("/\\");
        if (slash != std::string::npos) name = name.substr(slash + 1);
        if (name.empty()) continue;  // a directory entry
        if (descFileOf(platform::upperCase(name)) != DescFile::None) continue;
        DupDataRecord record;
        record.name = name;
        record.crc = member.memberCrc;
        const auto size = static_cast<std::int64_t>(member.memberSize);
        record.size = storedSize(size);
        record.date = static_cast<std::uint16_t>(member.memberDate);
        countFile(record, member.memberIsExecutable, false, entry, size);
    }
    fclose(stream);
}

void scanDirectory(Level& level, FileEntry& entry) {
    const ConfigRecord& cfg = config();
    // The listing the check for special entries took serves while nothing has changed
    // the directory since; it is this scan's alone.
    std::vector<platform::DirEntry> unpacked = std::move(level.unpacked);
    bool unpackedCurrent = level.unpackedCurrent;
    level.unpacked.clear();
    level.unpackedCurrent = false;
    if (level.result == 0 && !guardUnpackDir(level, entry, "scan")) return;
    // The testers are programs of the sysop's: what they leave is listed afresh.
    if (level.result == 0 && cfg.testerCount > 0) {
        unpackedCurrent = false;
        runTesters(level, entry);
    }
    if (level.result == 0 && !cfg.exclusionList.empty() && applyExclusionList(entry))
        unpackedCurrent = false;
    if (level.result != 0) return;

    const FormatSettings settings = formatSettingsFrom(cfg, true);
    // One listing serves the scan and the opening up of read-only files before it.
    const std::vector<platform::DirEntry> found =
        unpackedCurrent
            ? std::move(unpacked)
            : platform::findFiles("", "*.*", platform::kAttrDirectory | platform::kAttrHidden);
    makeListedWritable(found);
    std::unique_ptr<std::uint8_t[]> crcBlock;
    // Counting a plain file changes nothing here; anything else may have removed or
    // marked later entries, which are then looked at afresh.
    bool listingCurrent = !cfg.removeAds;
    // The nested archives this scan has been through, as they were left (marked read-only
    // as well). Every other file is counted, read-only or hidden: all of it is packed again.
    std::set<std::string> produced;
    for (const platform::DirEntry& listed : found) {
        platform::DirEntry now = listed;
        if (!listingCurrent && !platform::statEntry(listed.name, now)) continue;
        const bool directory = (now.attributes & platform::kAttrDirectory) != 0;
        if (!directory && produced.count(listed.name) != 0) continue;
        // A directory restored read-only is opened up, so that its files are counted.
        const std::string upper = platform::upperCase(listed.name);
        int r = 0;
        if (directory) {
            if (!cfg.nestedDirs) continue;
            if (now.attributes & platform::kAttrReadOnly) platform::setReadOnly(listed.name, false);
            r = scanSubdirectory(level, listed.name, entry);
        } else if (const DescFile kind = descFileOf(upper); kind != DescFile::None) {
            if (level.number == 1) takeDescription(kind, listed.name, entry);
            listingCurrent = false;
            continue;
        } else {
            // Its length and date come from the status just taken. The unpack tree is
            // this node's own, so its files are read without sharing locks (see
            // WorkFileReader); the first block read serves identification and count.
            const auto size = static_cast<std::int64_t>(now.size);
            const std::int64_t mtime = now.mtime;
            if (!crcBlock) crcBlock.reset(new (std::nothrow) std::uint8_t[kCrcDefaultBlock]);
            platform::WorkFileReader file;
            MemberRead head;
            int format = kFormatCannotOpen;
            if (crcBlock && file.open(listed.name)) {
                head = readMemberHead(file, crcBlock.get(), size);
                const ReadAtFunction beyondHead = [&file](std::int64_t offset, std::uint8_t* out,
                                                          std::size_t count) -> std::size_t {
                    const std::int64_t got = file.readAt(offset, out, count);
                    return got > 0 ? static_cast<std::size_t>(got) : 0;
                };
                format =
                    identifyHead({crcBlock.get(), static_cast<std::size_t>(head.headLength)}, size,
                                 listed.name, settings, head.whole ? ReadAtFunction() : beyondHead);
            } else {
                format = identifyFormat(listed.name, settings);
            }
            const bool plain = !(format >= 0 && format < kArchiverSlots) &&
                               format != kFormatGif87 && format != kFormatGif89 &&
                               format != kFormatJpeg;
            if (file.isOpen() && plain) {
                countReadFile(file, head, listed.name, size, mtime, crcBlock.get(), entry);
                continue;
            }
            file.close();
            if (format >= 0 && format < kArchiverSlots) {
                if (!cfg.nestedArchives) continue;
                std::string left;
                r = scanNestedArchive(level, listed.name, format, entry, left);
                if (r >= 0) produced.insert(left);
            } else if (format == kFormatGif87 || format == kFormatGif89 || format == kFormatJpeg) {
                if (!cfg.nestedImages) continue;
                entry.entryFlags |= kEntryNestedImage;
                r = checkImage(listed.name, format, entry, level.number + 1);
                returnedFrom("gfx", level.number);
            } else {
                countFileOnDisk(listed.name, true, entry);
            }
        }
        listingCurrent = false;
        if (r < 0) {
            level.result = r;
            break;
        }
    }
    if (entry.entryFlags & kEntryNestedArchive) makeWritable("*.*");
}

}  // namespace krv::pipeline
