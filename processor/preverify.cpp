// Pre-verification of a listing uploaded as VERIFY.KRV: each listed member is counted
// and checked for duplicates and age as a member of the real archive would be. Only
// VERIFY.KRV itself is opened and removed; nothing else in the upload directory is
// touched.
#include "processor/preverify.h"

#include <cstdio>

#include "common/config.h"
#include "common/formats.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "processor/dupcheck.h"
#include "processor/dupcheck_backends.h"
#include "processor/hooks.h"
#include "processor/pipeline_internal.h"
#include "processor/setstate.h"

namespace krv {

namespace {

// The opening rule is matched as a prefix, the closing one as a whole first word of exactly twelve
// dashes, so a longer run of dashes opens the ARJ entries but does not close them.
constexpr std::string_view kArjRule = "------------";
constexpr std::string_view kPkzipRule = " ------";
// parsePkzip reads the name from the ninth word, index 8, so a smaller limit would leave it
// without a name.
constexpr int kMaxTokens = 9;

// substr clamps to the text's length, so a line shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Splits at blanks and tabs into at most kMaxTokens words; `extra` tells whether more
// followed.
int tokens(std::string_view line, std::string_view (&out)[kMaxTokens], bool& extra) {
    // The words are views into `line` and are valid only while its characters are. Entries of
    // `out` from the returned count on are not written.
    int count = 0;
    std::size_t i = 0;
    extra = false;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (count == kMaxTokens) {
            extra = true;
            break;
        }
        out[count++] = line.substr(start, i - start);
    }
    return count;
}

// A size: decimal digits only, no larger than a file can be counted.
bool readSize(std::string_view text, std::int64_t& value) {
    // Fifteen digits give at most 999999999999999, so the multiplication below cannot overflow 64
    // bits. On failure `value` may hold a partial number.
    if (text.empty() || text.size() > 15) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Hexadecimal in either case, four bits a digit: "1f" gives 1 * 16 + 15 = 31. Eight digits fill
// the 32 bits, so the length limit keeps the shift from dropping any.
bool readCrc(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// The caller must make sure that at + 1 lies inside the text; readDate does so by requiring eight
// characters. A non-digit gives -1, which no valid pair can produce.
int twoDigits(std::string_view text, std::size_t at) {
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// "YY-MM-DD" (ARJ) or "MM-DD-YY" (PKZIP) as a DOS date; -1 when it is not one.
int readDate(std::string_view text, bool yearFirst) {
    if (text.size() != 8) return -1;
    const int first = twoDigits(text, 0);
    const int second = twoDigits(text, 3);
    const int third = twoDigits(text, 6);
    if (first < 0 || second < 0 || third < 0) return -1;
    // ARJ's "95-03-17" arrives as 95, 3, 17 and PKZIP's "03-17-95" as 3, 17, 95; both reach
    // verifyDosDate as year 95, month 3, day 17.
    return yearFirst ? verifyDosDate(first, second, third) : verifyDosDate(third, first, second);
}

// The name without a directory part, upper case as the database holds names.
bool memberName(std::string_view listed, std::string& name) {
    const std::size_t cut = listed.find_last_of("/\\");
    if (cut != std::string_view::npos) listed.remove_prefix(cut + 1);
    // A listed name ending in a separator, such as "DOCS/", has nothing left here and makes the
    // line malformed.
    if (listed.empty()) return false;
    name.clear();
    for (char c : listed) {
        // Compared as unsigned, since with a signed char the bytes from 0x80 up would be negative
        // and be refused as control characters. They pass unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
        name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return true;
}

// The comparison is exact and relies on memberName having raised the name to upper case.
bool isDescriptionFile(const std::string& name) {
    return name == "FILE_ID.DIZ" || name == "DESC.SDI" || name == "VENDINFO.DIZ";
}

// Reads one line of at most kVerifyLineMax characters into `line`, skipping the rest of
// a longer one. false at the end of the file.
bool readLine(FILE* stream, std::string& line) {
    line.clear();
    int c;
    // Tells an empty line from the end of the file: both leave `line` empty, but only the end
    // returns false. A last line without a line end is still delivered.
    bool any = false;
    while ((c = std::fgetc(stream)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kVerifyLineMax) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// Counts a listed member as the archive pipeline counts one (no BBS ad test: there is
// no file to remove).
void countListed(const DupDataRecord& record, FileEntry& entry, std::int64_t size) {
    recordMember(record, entry);
    ++entry.fileCount;
    if (isExecutableExtension(memberExtension(record.name)) != 0) ++entry.exeCount;
    entry.totalBytes += size;
    // In newest mode ageMonths holds the age of the newest member so far; in the other modes it is
    // a running sum, which preVerify passes to averageAge once all members are counted.
    const bool newest = config().ageCheckMode == pipeline::kAgeNewest;
    const std::int32_t date = record.date;
    if (!newest) entry.ageMonths += pipeline::ageOfDate(date);
    if (date > entry.newestDate) {
        entry.newestDate = date;
        if (newest) entry.ageMonths = pipeline::ageOfDate(date);
    }
    if (date < entry.oldestDate) entry.oldestDate = date;
}

}  // namespace

// The year takes the bits from 9 up, the month bits 5 to 8, the day the low five: 95, 3, 17 gives
// 15 * 512 + 3 * 32 + 17 = 7793. The largest result, 51103, fits the 16 bits the parsers store.
// Day 31 is accepted in every month.
int verifyDosDate(int year, int month, int day) {
    if (year < 0 || year > 99 || month < 1 || month > 12 || day < 1 || day > 31) return -1;
    const int sinceEpoch = year >= 80 ? year - 80 : year + 20;
    return sinceEpoch * 512 + month * 32 + day;
}

// Words 0, 1, 2, 4 and 6 are name, size, packed size, date and CRC. The packed size is not kept;
// it only has to be a number for the line to count as an entry. Further words are ignored.
bool VerifyListing::parseArj(std::string_view line) {
    std::string_view t[kMaxTokens];
    bool extra = false;
    if (tokens(line, t, extra) < 8) return false;
    std::int64_t size = 0;
    std::int64_t packed = 0;
    std::uint32_t crc = 0;
    const int date = readDate(t[4], true);
    if (!readSize(t[1], size) || !readSize(t[2], packed) || date < 0 || !readCrc(t[6], crc) ||
        !memberName(t[0], member_.name))
        return false;
    member_.crc = crc;
    member_.size = storedSize(size);
    member_.date = static_cast<std::uint16_t>(date);
    return true;
}

// Here the size comes first and the name last, at word 8, with the date month first. As in
// parseArj, the size, date and CRC are stored only after every field has been read.
bool VerifyListing::parsePkzip(std::string_view line) {
    std::string_view t[kMaxTokens];
    bool extra = false;
    if (tokens(line, t, extra) < 9) return false;
    std::int64_t size = 0;
    std::int64_t packed = 0;
    std::uint32_t crc = 0;
    const int date = readDate(t[4], false);
    if (!readSize(t[0], size) || !readSize(t[2], packed) || date < 0 || !readCrc(t[6], crc) ||
        !memberName(t[8], member_.name))
        return false;
    member_.crc = crc;
    member_.size = storedSize(size);
    member_.date = static_cast<std::uint16_t>(date);
    return true;
}

VerifyListing::Step VerifyListing::feed(std::string_view line) {
    if (ended_) return Step::End;
    if (line.size() > kVerifyLineMax) line = line.substr(0, kVerifyLineMax);
    ++lineNumber_;
    if (lineNumber_ == 1) {
        if (startsWith(line, "ARJ ")) kind_ = kVerifyArj;
        return Step::More;
    }
    if (lineNumber_ == 2 && kind_ == kVerifyUnknown) {
        if (startsWith(line, "PKZIP") || startsWith(line, "PKUNZIP")) kind_ = kVerifyPkzip;
    }
    if (kind_ == kVerifyUnknown) {
        ended_ = true;
        return Step::End;
    }
    if (!inEntries_) {
        if (startsWith(line, kind_ == kVerifyArj ? kArjRule : kPkzipRule)) inEntries_ = true;
        return Step::More;
    }
    if (kind_ == kVerifyArj) {
        std::string_view t[kMaxTokens];
        bool extra = false;
        if (tokens(line, t, extra) > 0 && t[0] == kArjRule) {
            ended_ = true;
            return Step::End;
        }
    } else if (startsWith(line, kPkzipRule)) {
        ended_ = true;
        return Step::End;
    }
    const bool ok = kind_ == kVerifyArj ? parseArj(line) : parsePkzip(line);
    // A blank line between the rules ends up here too, having too few words. Members already
    // handed out stay counted.
    if (!ok) {
        ended_ = true;
        malformed_ = true;
        return Step::End;
    }
    // Description files are valid entries but are passed over, so they add nothing to the file,
    // byte, age or duplicate figures.
    return isDescriptionFile(member_.name) ? Step::More : Step::Member;
}

// Returns 0 for a pass or the code of the first failed check. Each later check runs only while the
// result is still 0.
int preVerify(FileEntry& entry) {
    const ConfigRecord& cfg = config();
    const SetState& set = setState();
    sendDisplayItem(DisplayItem::Format, true, "Pre-Verify");

    if (const std::size_t dot = entry.name.rfind('.'); dot != std::string::npos)
        entry.name.erase(dot);
    entry.entryFlags |= kEntryPreVerify;

    FILE* stream = platform::openFile(kVerifyListingName, "rt", platform::Share::Exclusive);
    if (stream == nullptr) {
        reportProblem(kSeverityError, "Can't open upload pre-verification file");
        return kFailUnknown;
    }
    VerifyListing listing;
    std::string line;
    while (readLine(stream, line)) {
        const VerifyListing::Step step = listing.feed(line);
        if (step == VerifyListing::Step::End) break;
        if (step == VerifyListing::Step::Member)
            countListed(listing.member(), entry, listing.member().size);
        entry.format = listing.kind();
    }
    // The loop leaves on End before its own assignment, so the kind is stored once more here.
    entry.format = listing.kind();
    if (listing.endedOnMalformedLine())
        logPrintf("   Pre-verification listing ends at a line that is not an entry\n");
    // Closed before removal because some systems refuse to delete an open file. A failed removal
    // is only logged and does not change the result.
    std::fclose(stream);
    if (platform::removeFile(kVerifyListingName) != 0)
        logPrintf("   Pre-verification file could not be removed\n");

    int result = 0;
    if (entry.fileCount == 0)
        result = kFailChecker;
    else
        statusPrint("\r Files:           %d\n EXE files:       %d\n", entry.fileCount,
                    entry.exeCount);
    // sendDisplayItem sets this text only when a caller is online and the window is open, so it is
    // cleared here for the other cases.
    setState().operationText.clear();
    sendDisplayItem(DisplayItem::Check, result == 0, "");

    if (result == 0 && cfg.dupCheckMode != 0) {
        if (checkDuplicates(kDupInquire, entry) != 0) result = kFailDuplicate;
        statusPrint(" Duplicates:      %d (%d%%)\n", entry.dupCount, entry.dupPercent);
        statusPrint(" EXE duplicates:  %d (%d%%)\n", entry.exeDupCount, entry.exeDupPercent);
        statusPrint(" Total bytes:     %lld\n", static_cast<long long>(entry.totalBytes));
        // With limits of 50 for EXE files and 30 in total, 60% EXE and 30% total duplicates fail,
        // while 50% EXE passes whatever the total. Without EXE files the total alone decides,
        // failing from 31%. Privileged entries skip these limits but not a failure from
        // checkDuplicates.
        if (result == 0 && !entry.privileged() &&
            ((entry.exeDupPercent > set.activeExecLimit &&
              entry.dupPercent >= set.activeTotalLimit) ||
             (entry.dupPercent > set.activeTotalLimit && entry.exeCount == 0)))
            result = kFailDuplicate;
        char detail[32];
        std::snprintf(detail, sizeof detail, "%d%%/%d%%", entry.dupPercent, entry.exeDupPercent);
        sendDisplayItem(DisplayItem::Duplicates, result == 0, detail);
    }
    if (result == 0 && cfg.ageCheckMode != pipeline::kAgeNone) {
        // fileCount is above 0 here, since an empty count has already set a failure.
        entry.ageMonths = pipeline::averageAge(cfg.ageCheckMode, entry.ageMonths, entry.fileCount,
                                               pipeline::ageOfDate(entry.newestDate),
                                               pipeline::ageOfDate(entry.oldestDate));
        statusPrint(" Age:             %d months\n", entry.ageMonths);
        // An age equal to the limit passes: with a limit of 12, 13 months is the first to fail.
        if (!entry.privileged() && entry.ageMonths > set.activeAgeLimit) result = kFailAge;
        sendDisplayItem(DisplayItem::Age, result == 0, std::to_string(entry.ageMonths));
    }
    return result;
}

}  // namespace krv
