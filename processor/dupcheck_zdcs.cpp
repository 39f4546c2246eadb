// Duplicate checking through ZDCS: the members go to its interface program as text
// lines in the exchange file, and come back with a status word at the start of each
// line ("Dup" for a known file, a word beginning "A" for a member to leave out).
//
// Exchange line: "   ,NAME,CRC,SIZE,MMDDYY,ARCHIVE.EXT,"  (status field three blanks)
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "common/config.h"
#include "common/formats.h"
#include "common/report.h"
#include "common/runner.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/dupcheck.h"
#include "processor/dupcheck_backends.h"
#include "processor/dupdata.h"
#include "processor/setstate.h"

namespace krv {

namespace {

constexpr const char* kInterfaceProgram = "ZDCSKRV.EXE";
constexpr const char* kPipeProgram = "PipeDOS";
// The exchange file while it is written, beside the dup data file.
constexpr const char* kExchangeWorkExt = ".$ZX";

// A name as it goes into a line: a comma or a line break inside it would shift the
// fields or start a line of its own, so such bytes travel as '_'.
std::string fieldText(const std::string& name) {
    std::string text = name;
    for (char& c : text) {
        if (c == ',' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    return text;
}

std::string exchangeLine(const DupDataRecord& member, const FileEntry& entry) {
    const int day = member.date & 0x1F;
    const int month = (member.date >> 5) & 0x0F;
    const int year = (member.date >> 9) + 80;
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%08lX,%ld,%02d%02d%02d",
                  static_cast<unsigned long>(member.crc), static_cast<long>(member.size), month,
                  day, year);
    return "   ," + fieldText(member.name) + "," + numbers + "," + entry.name + "." + entry.oldExt +
           ",\n";
}

// The dup data records become the text lines the interface program reads. They are
// written line by line into a new file beside the dup data file (in the node's own
// directory), which then takes its name: however many members, the memory used stays
// the same.
int translate(const FileEntry& entry) {
    SetState& set = setState();
    if (!set.dupDataFile) {
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "ZDCS translate");
        return kZdcsExchangeFile;
    }
    const std::string textPath = set.dupDataPath + kExchangeWorkExt;
    FILE* text = platform::openFile(textPath, "wt", platform::Share::Exclusive);
    if (!text) {
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "ZDCS translate");
        return kZdcsExchangeFile;
    }
    std::fflush(set.dupDataFile);
    std::rewind(set.dupDataFile);
    DupDataRecord member;
    bool written = true;
    while (written && readDupDataRecord(set.dupDataFile, member) == 1) {
        // A CRC no listing gave would be taken for a fingerprint by the other side.
        if (!crcKnown(member)) continue;
        written = std::fputs(exchangeLine(member, entry).c_str(), text) >= 0;
    }
    written = written && !std::ferror(set.dupDataFile);
    written = std::fclose(text) == 0 && written;
    std::fclose(set.dupDataFile);
    set.dupDataFile = nullptr;
    if (!written || platform::removeFile(set.dupDataPath) != 0 ||
        platform::renameFile(textPath, set.dupDataPath) != 0) {
        platform::removeFile(textPath);
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "ZDCS translate");
        return kZdcsExchangeFile;
    }
    return 0;
}

// The name field of a verdict line and the extension after its first '.'.
void splitVerdict(const std::string& line, std::string& name, std::string& ext) {
    name.clear();
    ext.clear();
    const std::size_t first = line.find(',');
    if (first == std::string::npos) return;
    const std::size_t second = line.find(',', first + 1);
    name = line.substr(first + 1,
                       second == std::string::npos ? std::string::npos : second - first - 1);
    ext = memberExtension(name);
}

// A member to be deleted is named by its plain name; anything that would reach
// elsewhere is left alone.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// An "Ad" verdict: the member goes, but only a regular file this upload unpacked,
// directly inside its own unpack directory. Without one (Fast speed, pre-verification)
// nothing is deleted.
void deleteAdMember(const std::string& unpackDir, const std::string& name) {
    if (unpackDir.empty() || !plainName(name)) return;
    const std::string dir = unpackDir.back() == '/' ? unpackDir : unpackDir + "/";
    const std::string path = platform::resolvePath(dir + name);
    if (platform::dirPart(path) != platform::resolvePath(dir)) return;
    // Removing a name needs no write permission on the file itself, so its mode is not
    // touched (a change of mode would go through a link to whatever it names).
    if (!platform::isDirectory(path)) platform::removeFile(path);
}

// The interface program's lines are not ours: counters stay in range however many.
void countUp(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}
void countDown(std::int32_t& counter) {
    if (counter > std::numeric_limits<std::int32_t>::min()) --counter;
}

bool readLine(FILE* stream, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(stream)) != EOF) {
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

int readVerdicts(FileEntry& entry, const std::string& unpackDir) {
    SetState& set = setState();
    set.dupDataFile = platform::openFile(set.dupDataPath, "rt", platform::Share::Exclusive);
    if (!set.dupDataFile) {
        // No verdicts to read: the members cannot be judged, so the check fails.
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "ZDCS exchange");
        return kZdcsExchangeFile;
    }
    std::string line, name, ext;
    while (readLine(set.dupDataFile, line)) {
        splitVerdict(line, name, ext);
        const bool executable = isExecutableExtension(ext) != 0;
        if (line.rfind("Dup", 0) == 0) {
            countUp(entry.dupCount);
            if (executable) countUp(entry.exeDupCount);
        } else if (line.rfind("A", 0) == 0) {
            countDown(entry.fileCount);
            if (executable) countDown(entry.exeCount);
            if (line.rfind("Ad", 0) == 0) {
                entry.marks |= kMarkBbsAd;
                if (!(entry.entryFlags & kEntryPreVerify)) deleteAdMember(unpackDir, name);
            }
        }
    }
    return 0;
}

// An inquiry ZDCS could not answer judges nothing: the upload waits for a later run.
void deferUnchecked(FileEntry& entry) {
    if (entry.deferred.empty()) entry.deferred = "the ZDCS inquiry could not be made";
}

}  // namespace

int runZdcs(int mode, FileEntry& entry, const std::string& unpackDir) {
    std::string iface = config().zdcsDir;
    if (!iface.empty() && iface.back() != '/') iface += '/';
    iface += kInterfaceProgram;
    if (mode == kDupInquire) {
        const int translated = translate(entry);
        if (translated != 0) {
            deferUnchecked(entry);
            return translated;
        }
    } else if (mode != kDupUpdate) {
        reportProblem(kSeverityError, "Invalid ZDCS mode (%d)", mode);
        return kZdcsBadMode;
    }
    // The child does not share our case-insensitive resolver: hand it real paths.
    const RunCommand command = makeCommand({kPipeProgram, platform::resolvePath(iface),
                                            platform::resolvePath(setState().dupDataPath),
                                            mode == kDupInquire ? "INQUIRE" : "UPDATE"});
    const std::string title = mode == kDupInquire ? " ZDCS Inquire " : " ZDCS Update ";
    if (runProgram(command, 0, false, true, title) != 0) {
        reportProblem(kSeverityError, "ZDCS interface program error (mode %d)", mode);
        if (mode == kDupInquire) deferUnchecked(entry);
        return kZdcsProgramFailed;
    }
    if (mode == kDupUpdate) return 0;
    const int read = readVerdicts(entry, unpackDir);
    if (read != 0) deferUnchecked(entry);
    return read;
}

}  // namespace krv
