// Failure vocabulary (codes, tags, reason texts), the disposition of a failed upload and
// its result lines in the run log.
#include "processor/results.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "common/systemlog.h"
#include "processor/runstate.h"

namespace krv {

namespace {

// Dispositions as the configuration stores them.
constexpr std::uint8_t kDispositionRename = 1;
// A stored value that is neither of these two, 0 included, falls through to the delete branch of
// chooseDisposition.
constexpr std::uint8_t kDispositionKeep = 2;

constexpr std::uint8_t kDupCheckNone = 0;

// Indexed by the code's absolute value; entry 0 is three blanks.
constexpr std::array<const char*, 15> kTags = {"   ", "UNK", "DOS", "ERR", "CHK",
                                               "DUP", "PCK", "AGE", "ENC", "TCN",
                                               "BAD", "RES", "GLT", "WRK", "MTY"};

// The three outcome bits are cleared together before one is set, so an entry carries at most one
// of them after chooseDisposition.
constexpr std::uint32_t kDispositionMask = kEntryKeep | kEntryRename | kEntryDelete;

// Cuts its result at 159 characters, which suits the short reason texts with their few numbers.
// Lines that hold file names go through formatLine instead.
std::string formatText(const char* format, auto... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// "1 shifted left by colorBits"; the bit count comes from the picture itself, so a
// value no shift can give shows as 0 instead of overflowing.
long colourCount(std::int32_t colorBits) {
    // 62 is the largest shift whose result still fits a signed 64-bit value. A picture with 8 bits
    // gives 256 colours, one with 24 gives 16777216.
    if (colorBits < 0 || colorBits > 62) return 0;
    return static_cast<long>(1LL << colorBits);
}

// A result line of any length (names and reasons are not cut).
template <typename... Args>
std::string formatLine(const char* format, Args... args) {
    // The first pass writes nothing and only returns the length, without the terminator. The same
    // arguments are then formatted again, so they must still be valid and unchanged for the second
    // pass.
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0) return {};
    // The extra character leaves room for the terminator that snprintf writes; the resize below
    // drops it again, so that it does not become part of the text.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

// Only the low 16 bits of the stored date are used, the size of a packed DOS date.
std::string dateText(std::int32_t date) {
    std::string text;
    formatDosDate(static_cast<std::uint16_t>(date), &text);
    return text;
}

}  // namespace

std::string failureTag(int code) {
    // The sign is dropped, so -4 and 4 both give "CHK", while 15 and above give an empty tag. The
    // widening comes before labs so that, where long is wider than int, even the smallest int can
    // be negated.
    long index = std::labs(static_cast<long>(code));
    if (index >= static_cast<long>(kTags.size())) return "";
    return kTags[static_cast<std::size_t>(index)];
}

std::string reasonText(const FileEntry& entry) {
    switch (entry.result) {
        case kFailUnknown:
            return "Unknown format";
        case kFailDosName:
            return "DOS keyword error";
        case kFailUnpack:
            return formatText("Unpacking error (%d)", entry.exitCode);
        case kFailChecker:
            return formatText("Virus/file checking (%d)", entry.exitCode);
        case kFailDuplicate:
            // A doubled percent sign prints one, so 80 and 25 read "Duplication (80%/25%)".
            return formatText("Duplication (%d%%/%d%%)", entry.dupPercent, entry.exeDupPercent);
        case kFailPack:
            return formatText("Packing error (%d)", entry.exitCode);
        case kFailAge:
            return formatText("Age (%d months)", entry.ageMonths);
        case kFailEncrypted:
            return "Encrypted";
        case kFailTcan:
            return "TCANned";
        case kFailImage:
            return formatText("GIF/JPEG checking (%d)", entry.exitCode);
        case kFailResolution:
            return formatText("Resolution (%dx%dx%ld)", entry.imageWidth, entry.imageHeight,
                              colourCount(entry.colorBits));
        case kFailGifLite:
            return "GIFLITE detected";
        case kFailWorkSpace:
            return "Work dir/space creation";
        case kFailEmpty:
            return "Empty archive";
        default:
            // Also reached by a result of 0 or a code without a case above, so the number is shown
            // to tell them apart.
            return formatText("Unknown error trap (%d)", entry.result);
    }
}

// Leaves its decision in the entry: one outcome bit in entryFlags, which writeResultLines reads
// later, and the extension to use in newExt. A deferred entry gets only the keep bit; its newExt
// and the failure counter stay as they were.
void chooseDisposition(FileEntry& entry, int& failureCounter) {
    const ConfigRecord& cfg = config();
    // An upload whose check could not be made was not judged: it is kept as it is, and
    // no disposition ever deletes or renames it.
    if (entry.isDeferred()) {
        entry.entryFlags &= ~kDispositionMask;
        entry.entryFlags |= kEntryKeep;
        return;
    }
    std::uint8_t disposition = cfg.errorDisposition;
    // Percentages of 100/0 and 100/100 count as a total duplicate. 100/50 or 90/100 do not, and
    // such an upload keeps the general error disposition chosen above.
    bool totalDuplicate = entry.result == kFailDuplicate && entry.dupPercent == 100 &&
                          (entry.exeDupPercent == 0 || entry.exeDupPercent == 100);
    if (totalDuplicate)
        disposition = cfg.dupDisposition;
    else if (entry.result == kFailChecker)
        disposition = cfg.virusDisposition;

    // One disposition per entry: a later decision (the description TCAN) replaces it.
    entry.entryFlags &= ~kDispositionMask;
    if (disposition == kDispositionRename) {
        entry.entryFlags |= kEntryRename;
        // The failure tag becomes the extension, so the new name itself shows why the upload
        // failed.
        entry.newExt = failureTag(entry.result);
    } else if (disposition == kDispositionKeep) {
        entry.entryFlags |= kEntryKeep;
        entry.newExt = entry.oldExt;
    } else {
        entry.entryFlags |= kEntryDelete;
        entry.newExt = entry.oldExt;
    }
    ++failureCounter;
}

// For a failed entry chooseDisposition must have run before, because the outcome word is taken
// from the bits it sets.
void writeResultLines(const FileEntry& entry) {
    // Without an open run log the system log gets no line either, since both are written further
    // down.
    if (reportState().logStream == nullptr) return;
    const ConfigRecord& cfg = config();
    if (entry.isDeferred()) {
        // Nothing was judged, so nothing more is said about the contents.
        const std::string line =
            formatLine("      KEPT FOR A LATER RUN '%s.%s': %s\n", entry.name.c_str(),
                       entry.oldExt.c_str(), entry.deferred.c_str());
        logPrintf("%s", line.c_str());
        systemLogResult("krv2", runState().nodeTag, line, true);
        return;
    }
    bool passed = entry.passed();
    std::string line;
    if (!passed) {
        // The word KEPT also stands for an entry with none of the outcome bits set.
        const char* outcome = (entry.entryFlags & kEntryRename)   ? "RENAMED"
                              : (entry.entryFlags & kEntryDelete) ? "DELETED"
                                                                  : "KEPT";
        // The old extension is printed even for a renamed upload, so the line names the file as it
        // arrived.
        line = formatLine("      FAILURE: %s '%s.%s': %s", reasonText(entry).c_str(),
                          entry.name.c_str(), entry.oldExt.c_str(), outcome);
    } else {
        line = formatLine("      Processed successfully '%s.%s'", entry.name.c_str(),
                          entry.oldExt.c_str());
    }
    // An upload that could not be moved is not where the board publishes it yet.
    if (!entry.notMoved.empty())
        line += formatLine(", NOT MOVED (%s): a later run moves it", entry.notMoved.c_str());
    // The line is passed as an argument, not as the format, because names and reasons can contain
    // percent signs, as the duplication reason does.
    logPrintf("%s\n", line.c_str());
    systemLogResult("krv2", runState().nodeTag, line, !passed || !entry.notMoved.empty());
    if (!cfg.verboseLog) return;

    struct Note {
        bool when;
        const char* line;
    };
    const std::uint32_t flags = entry.entryFlags;
    const std::uint8_t marks = entry.marks;
    // The conditions are independent and several can hold for one upload; the notes are printed in
    // the order of this table.
    const Note notes[] = {
        {entry.result == kResultNeverProcess, "Filtered per 'files to never process' list"},
        {(marks & kMarkTcanName) != 0, "TCANned by filename"},
        {(marks & kMarkTcanDesc) != 0, "TCANned by description"},
        {(marks & kMarkTcanMinSize) != 0, "TCANned by minimum size"},
        {(marks & kMarkTcanMaxSize) != 0, "TCANned by maximum size"},
        {(marks & kMarkPrivateUpload) != 0, "Private upload to sysop"},
        {(flags & kEntryPrivUser) != 0, "Privileged user upload"},
        {(flags & kEntryPrivFile) != 0, "Privileged file upload"},
        {(flags & kEntrySecured) != 0, "Authentic/secured archive detected"},
        {(flags & kEntryImbeddedPath) != 0, "Imbedded path detected"},
        {(marks & kMarkBbsAd) != 0, "BBS ad detected"},
        {(marks & kMarkExcluded) != 0, "File(s) were excluded"},
        {(flags & kEntryNestedArchive) != 0, "Nested archive detected"},
        {(flags & kEntryNestedImage) != 0, "Nested GIF/JPEG detected"},
        {(marks & kMarkCommentFailed) != 0, "Can't comment archive"},
        {(flags & kEntryInternalDescMask) != 0 && passed, "Used internal description file"},
    };
    for (const Note& note : notes)
        if (note.when) logPrintf("         %s\n", note.line);
    // Applies only when no internal description was used and the source list had no entry for the
    // upload; either bit suppresses the line.
    if ((flags & (kEntryInternalDescMask | kEntryListedInSource)) == 0)
        logPrintf("         No description available...temporary line%sinserted.\n",
                  cfg.insertNoDescLine ? " " : " not ");
    logPrintf("         Original size:  %lld\n", static_cast<long long>(entry.originalSize));
    if (passed) logPrintf("         New size:  %lld\n", static_cast<long long>(entry.newSize));
    if (entry.fileCount != 0) {
        logPrintf("         Number of files:  %d  (exe: %d)\n", entry.fileCount, entry.exeCount);
        if (cfg.dupCheckMode != kDupCheckNone)
            logPrintf("         Number of duplicates:  %d  (exe: %d)\n", entry.dupCount,
                      entry.exeDupCount);
    }
    // Formats up to 10 get a byte total, those above 10 get the resolution further down, so no
    // entry shows both.
    if (passed && entry.format <= 10)
        logPrintf("         Number of bytes:  %lld\n", static_cast<long long>(entry.totalBytes));
    // An upload that failed for its age shows its dates as well, as they explain the months given
    // in the reason. Other failures leave them out, and so does an entry without files.
    if ((passed || entry.result == kFailAge) && entry.fileCount != 0)
        logPrintf("         Oldest file:  %s  Newest file:  %s  Age:  %d\n",
                  dateText(entry.oldestDate).c_str(), dateText(entry.newestDate).c_str(),
                  entry.ageMonths);
    if (entry.format > 10) {
        logPrintf("         Resolution:  %dx%dx%ld\n", entry.imageWidth, entry.imageHeight,
                  colourCount(entry.colorBits));
        if (flags & kEntryGifLite) logPrintf("         Compressed by GIFLITE\n");
    }
}

}  // namespace krv
