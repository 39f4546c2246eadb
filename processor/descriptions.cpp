// Description lines: the source list's entries of the set's uploads, and the lines of
// each upload built from its own description or the description file it carried.
#include "processor/descriptions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/results.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv {

namespace {

constexpr const char* kMainNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-#!$&(){}^'~";
constexpr const char* kVendInfoStart = "   Product Description: ";
constexpr std::size_t kVendInfoIndent = 24;
// Lines of the uploader's own description are taken up to this length.
constexpr std::size_t kUserLineMax = 179;
// Line drawing above this share (per thousand) of a description keeps it as drawn.
constexpr long kDrawingPerMille = 44;
constexpr int kMaxFormatArchive = 10;

std::string nodeWorkDir(const char* prefix) {
    char node[8];
    std::snprintf(node, sizeof node, "%04hX", static_cast<unsigned short>(runState().workNode));
    return config().dataWorkDir + prefix + node;
}

std::string fullName(const std::string& base, const std::string& ext) {
    return ext.empty() ? base : base + "." + ext;
}

// The uploader's own description of an upload, named by its full name.
std::string userDescPath(const FileEntry& entry) {
    const bool full = entry.oldExt.empty() || entry.name.find('.') != std::string::npos;
    return nodeWorkDir("$DSC") + "/" + (full ? entry.name : entry.name + "." + entry.oldExt);
}

std::string internalDescPath(const FileEntry& entry) {
    return nodeWorkDir("$DIZ") + "/" + entry.name + "." + entry.oldExt;
}

int maxLines() {
    const int configured = config().maxDescLines;
    return configured > 0 ? configured : 0;
}

// The length a line may reach before its line feed.
std::size_t lineLength() {
    const int configured = config().maxDescLineLength;
    const std::size_t limit = kDescLineMax - 1;
    if (configured <= 0) return limit;
    return std::min(static_cast<std::size_t>(configured), limit);
}

char marker() {
    return config().secondaryMarker != 0 ? config().secondaryMarker : '|';
}

// The text of a secondary line after its marker ("" when the line has none).
bool textAfterMarker(const std::string& line, std::string& text) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || at == 0 || line[at] != marker()) return false;
    text = line.substr(at + 1);
    return true;
}

// A secondary line that stays with the upload whatever happens to the rest.
bool isSpecialLine(const std::string& line) {
    std::string text;
    if (classifyListLine(line) != kListSecondaryLine || !textAfterMarker(line, text)) return false;
    for (const char* start : {" Uploaded by", " Received by", " TEST FAILURE: "})
        if (text.compare(0, std::strlen(start), start) == 0) return true;
    return false;
}

std::string withoutLineFeed(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// -- extraction

struct ListFile {
    FILE* stream = nullptr;
    std::string path;
    bool failed = false;
    void put(const std::string& line) {
        if (stream == nullptr) return;
        if (std::fputs(line.c_str(), stream) < 0 || std::fputc('\n', stream) == EOF) failed = true;
    }
    bool close() {
        if (stream == nullptr) return !failed;
        if (std::fclose(stream) != 0) failed = true;
        stream = nullptr;
        return !failed;
    }
};

// The names the process data records know, upper-cased, made when first asked for: a
// long list beside a long process data file costs one pass over the records, not one
// per listed file.
class KnownNames {
  public:
    explicit KnownNames(const std::vector<ProcessDataRecord>& known) : known_(known) {}
    bool has(const std::string& name) {
        if (!made_) {
            names_.reserve(known_.size());
            for (const ProcessDataRecord& record : known_)
                names_.insert(platform::upperCase(record.name));
            made_ = true;
        }
        return names_.count(name) != 0;
    }

  private:
    const std::vector<ProcessDataRecord>& known_;
    std::unordered_set<std::string> names_;
    bool made_ = false;
};

// Whether a listed file that is not among the uploads may lose its entry.
bool strippable(KnownNames& known, const std::string& name) {
    if (!config().stripLostDesc) return false;
    // Only Batch and Override know what the process data file records: elsewhere every
    // file of the list but the uploads would lose its entry.
    if ((runState().runMode & (kModeBatch | kModeOverride)) == 0) return false;
    if (known.has(name)) return false;
    // A file that is still in the directory keeps its description.
    return !platform::fileExists(setState().set.sourceDir + name);
}

std::string firstWord(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// Undoes an extraction that could not be finished: the list stays as it was.
void dropExtraction(std::vector<FileEntry>& table, const std::vector<std::string>& made) {
    for (const std::string& path : made) platform::removeFile(path);
    for (FileEntry& entry : table)
        entry.entryFlags &= ~static_cast<std::uint32_t>(kEntryListedInSource);
    platform::removeFile(nodeWorkDir("$SRC"));
}

}  // namespace

int classifyListLine(const std::string& line) {
    if (line.empty()) return kListOtherLine;
    if (line[0] == ' ') {
        const std::size_t at = line.find_first_not_of(' ');
        return at != std::string::npos && line[at] == marker() ? kListSecondaryLine
                                                               : kListOtherLine;
    }
    if (line[0] == '.') return kListOtherLine;
    const std::size_t end = std::min(line.find(' '), line.size());
    int dots = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = line[i];
        if (c == '.') {
            ++dots;
        } else if (c == '\n' || c == '\r') {
            return i >= 1 && i <= 12 && dots <= 1 ? kListMainLine : kListOtherLine;
        } else if (c == '\0' || std::strchr(kMainNameChars, c) == nullptr) {
            return kListOtherLine;
        }
    }
    return end >= 1 && end <= 12 && dots <= 1 ? kListMainLine : kListOtherLine;
}

std::string secondaryPrefix() {
    const int indent = config().secondaryIndent;
    std::string prefix(indent > 1 ? static_cast<std::size_t>(indent - 1) : 0, ' ');
    prefix.push_back(marker());
    prefix.push_back(' ');
    return prefix;
}

std::string mainPrefix(const FileEntry& entry) {
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%-12s %8lld  %8s  ",
                  fullName(entry.name, entry.newExt).c_str(), static_cast<long long>(entry.newSize),
                  dateState().runDate.c_str());
    return prefix;
}

void refreshListedSize(std::vector<std::string>& lines, const FileEntry& entry,
                       std::int64_t oldSize) {
    if (lines.empty() || oldSize == entry.newSize) return;
    FileEntry before = entry;
    before.newSize = oldSize;
    // Name, size and date, without the blanks that end the prefix.
    const std::string old = trimBlanks(mainPrefix(before));
    if (lines.front().compare(0, old.size(), old) != 0) return;
    lines.front() = trimBlanks(mainPrefix(entry)) + lines.front().substr(old.size());
}

bool readUntrustedLine(FILE* in, std::string& line, std::size_t max) {
    line.clear();
    int c = std::fgetc(in);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(in)) {
        if (c == '\0') continue;
        if (line.size() >= max) continue;
        line.push_back(c == '\r' || c == 0x1A ? ' ' : static_cast<char>(c));
    }
    return true;
}

int extractUserDescriptions(std::vector<FileEntry>& table,
                            const std::vector<ProcessDataRecord>& known) {
    const DirectorySet& set = setState().set;
    // A copy an earlier set left must never replace this set's list.
    platform::removeFile(nodeWorkDir("$SRC"));
    if (set.sourceList.empty()) return 0;
    // A list that is not there yet describes nothing; it is made when lines are added.
    if (!platform::fileExists(set.sourceList)) return 0;
    FILE* in = openWithRetry(set.sourceList, "rt", platform::Share::DenyWrite);
    ListFile rest;
    rest.path = nodeWorkDir("$SRC");
    if (in != nullptr)
        rest.stream = platform::openFile(rest.path, "wt", platform::Share::Exclusive);
    if (in == nullptr || rest.stream == nullptr) {
        if (in != nullptr) std::fclose(in);
        rest.close();
        platform::removeFile(rest.path);
        reportProblem(kSeverityError, "Can't open upload directory listing file(s) (extract)");
        return -1;
    }

    KnownNames knownNames(known);
    // The uploads by name, each name's in table order: one lookup per listed file.
    std::unordered_map<std::string, std::vector<FileEntry*>> byName;
    for (FileEntry& entry : table) byName[entry.name].push_back(&entry);
    std::vector<std::string> made;
    ListFile upload;  // the description file of the upload whose entry is being read
    enum class Target { Rest, Upload, Dropped } target = Target::Rest;
    bool ok = true;
    std::string line;
    while (ok && readUntrustedLine(in, line, kDescListLineMax)) {
        const int kind = classifyListLine(line);
        if (kind == kListMainLine) {
            if (!upload.close()) ok = false;
            const std::string name = firstWord(line);
            FileEntry* match = nullptr;
            if (const auto named = byName.find(name); named != byName.end())
                for (FileEntry* entry : named->second)
                    if (!(entry->entryFlags & kEntryListedInSource)) {
                        match = entry;
                        break;
                    }
            if (match != nullptr) {
                upload.path = userDescPath(*match);
                upload.failed = false;
                upload.stream = platform::openFile(upload.path, "wt", platform::Share::Exclusive);
                if (upload.stream == nullptr) {
                    std::fclose(in);
                    rest.close();
                    dropExtraction(table, made);
                    reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText,
                                  "extract desc");
                    return -2;
                }
                made.push_back(upload.path);
                match->entryFlags |= kEntryListedInSource;
                if (line.size() > kMainPrefixWidth && line[kMainPrefixWidth] == '/')
                    match->marks |= kMarkPrivateUpload;
                target = Target::Upload;
            } else {
                target = strippable(knownNames, name) ? Target::Dropped : Target::Rest;
            }
        } else if (kind == kListOtherLine) {
            if (target == Target::Dropped) target = Target::Rest;
        }
        if (target == Target::Upload)
            upload.put(line);
        else if (target == Target::Rest)
            rest.put(line);
        if (upload.failed || rest.failed) ok = false;
    }
    const bool readOk = !std::ferror(in);
    std::fclose(in);
    if (!upload.close()) ok = false;
    if (!rest.close()) ok = false;
    if (!ok || !readOk) {
        // A copy that is not complete must never replace the list.
        dropExtraction(table, made);
        reportProblem(kSeverityError, "Can't open upload directory listing file(s) (extract)");
        return -1;
    }
    return 0;
}

// -- building

namespace {

// The special secondary lines among the lines after the first.
std::vector<std::string> specialLines(const std::vector<std::string>& lines) {
    std::vector<std::string> special;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (isSpecialLine(withoutLineFeed(lines[i]))) special.push_back(lines[i]);
    return special;
}

// The uploader's own lines; false when the work file cannot be opened.
bool readUserLines(const FileEntry& entry, const std::string& prefix,
                   std::vector<std::string>& lines) {
    const std::string path = userDescPath(entry);
    FILE* in = platform::openFile(path, "rt", platform::Share::Exclusive);
    if (in == nullptr) {
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "user desc");
        return false;
    }
    std::string line;
    const std::string secondary = secondaryPrefix();
    while (static_cast<int>(lines.size()) < maxLines() &&
           readUntrustedLine(in, line, kUserLineMax)) {
        // The lines after the main line stay the upload's: one that is not a secondary
        // line becomes one (an empty one goes), so that the listing gains no record
        // and no stray line.
        if (!lines.empty() && classifyListLine(line) != kListSecondaryLine) {
            const std::size_t text = line.find_first_not_of(" \t");
            if (text == std::string::npos) continue;
            line = secondary + line.substr(text);
        }
        lines.push_back(line + "\n");
    }
    std::fclose(in);
    if (!lines.empty()) {
        // The new prefix goes in front of the text, however long it is.
        std::string& first = lines.front();
        const std::string text =
            first.size() > kMainPrefixWidth ? first.substr(kMainPrefixWidth) : std::string("\n");
        first = prefix + text;
    }
    return true;
}

// The lines of the description file the archive carried; false when it cannot be opened.
bool readInternalLines(const FileEntry& entry, const std::string& prefix,
                       std::vector<std::string>& lines) {
    const ConfigRecord& cfg = config();
    const std::string path = internalDescPath(entry);
    FILE* in = platform::openFile(path, "rt", platform::Share::Exclusive);
    if (in == nullptr) {
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "internal desc");
        return false;
    }
    lines.clear();
    const bool vendInfo = (entry.entryFlags & kEntryVendInfoDesc) != 0;
    std::string line;
    bool have = true;
    if (vendInfo) {
        have = false;
        while (readUntrustedLine(in, line, kDescListLineMax)) {
            if (line.compare(0, std::strlen(kVendInfoStart), kVendInfoStart) == 0) {
                have = true;
                break;
            }
        }
        if (!have) {
            reportProblem(kSeverityError,
                          "Defective VENDINFO.DIZ file...error description inserted");
            lines.push_back(prefix + "DESC FAILURE: Defective VENDINFO.DIZ file\n");
        }
    } else {
        have = readUntrustedLine(in, line, kDescListLineMax);
    }
    const std::string secondary = secondaryPrefix();
    while (have && static_cast<int>(lines.size()) < maxLines()) {
        std::string text = line;
        if (vendInfo) {
            if (text.empty()) break;
            text = text.size() > kVendInfoIndent ? text.substr(kVendInfoIndent) : std::string();
        }
        if (cfg.smartWrap) {
            const std::size_t start = text.find_first_not_of(" \t");
            text = start == std::string::npos ? std::string() : text.substr(start);
        }
        if (!text.empty()) {
            lines.push_back((lines.empty() ? prefix : secondary) +
                            text.substr(0, kInternalTextMax) + "\n");
        }
        have = readUntrustedLine(in, line, kDescListLineMax);
    }
    std::fclose(in);
    return true;
}

void stripHighAscii(std::vector<std::string>& lines) {
    for (std::string& line : lines) {
        std::string kept;
        for (char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 32 && byte <= 127) kept.push_back(c);
        }
        line = kept + "\n";
    }
}

bool isDrawing(unsigned char byte) {
    return (byte >= 176 && byte <= 223) || byte == '-' || byte == '=' || byte == '|';
}

bool mostlyText(const std::vector<std::string>& lines) {
    long drawing = 0, total = 0;
    for (const std::string& line : lines)
        for (char c : line) {
            ++total;
            if (isDrawing(static_cast<unsigned char>(c))) ++drawing;
        }
    return drawing * 1000 < kDrawingPerMille * total;
}

// Joins the description into one text and wraps it at maxDescLineLength; the special
// lines follow on lines of their own.
std::vector<std::string> rewrap(const std::vector<std::string>& lines, const FileEntry& entry) {
    std::string joined;
    std::vector<std::string> special;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = withoutLineFeed(lines[i]);
        if (i > 0 && isSpecialLine(line)) {
            special.push_back(line);
        } else {
            joined += line;
            joined.push_back(' ');
        }
    }
    const std::size_t width = lineLength();
    const std::string secondary = secondaryPrefix();
    std::vector<std::string> out;
    char start[96];
    std::snprintf(start, sizeof start, "%-12s %8lld  %8s ",
                  fullName(entry.name, entry.newExt).c_str(), static_cast<long long>(entry.newSize),
                  dateState().runDate.c_str());
    out.emplace_back(start);
    // Room for a word on a line of its own.
    const std::size_t room = width > secondary.size() ? width - secondary.size() : 1;
    const std::string separators = std::string(" \t\r\n") + marker();
    int words = 0;
    std::size_t at = 0;
    while ((at = joined.find_first_not_of(separators, at)) != std::string::npos) {
        const std::size_t end = std::min(joined.find_first_of(separators, at), joined.size());
        std::string word = joined.substr(at, end - at);
        at = end;
        if (++words <= 3) continue;  // name, size and date
        while (!word.empty()) {
            std::string& current = out.back();
            if (current.size() + 1 + word.size() <= width) {
                current += " " + word;
                break;
            }
            if (word.size() <= room) {
                out.push_back(secondary + word);
                break;
            }
            // A word longer than a line is cut into pieces that fit.
            out.push_back(secondary + word.substr(0, room));
            word.erase(0, room);
            if (word.size() > room) continue;
            out.push_back(secondary + word);
            break;
        }
    }
    for (const std::string& line : special) {
        std::string text;
        textAfterMarker(line, text);
        out.push_back(secondary + (text.empty() ? text : text.substr(1)));
    }
    for (std::string& line : out) line += "\n";
    return out;
}

void addInformationLines(std::vector<std::string>& lines, const FileEntry& entry) {
    const ConfigRecord& cfg = config();
    if (entry.result < 0 || entry.result == kResultNeverProcess) return;
    if (runState().online() && cfg.onlineTestMode != kSpeedSlow) return;
    const std::string& format =
        entry.format <= kMaxFormatArchive ? cfg.archiveInfoFormat : cfg.imageInfoFormat;
    if (format.empty()) return;
    std::vector<std::string> texts;
    const std::size_t cr = format.find("@CR@");
    if (cr != std::string::npos) {
        texts.push_back(format.substr(0, cr));
        texts.push_back(format.substr(cr + 4));
    } else {
        texts.push_back(format);
    }
    for (const std::string& text : texts) {
        std::string line = secondaryPrefix() + text + "\n";
        translateEntryTemplate(&entry, line, false);
        lines.push_back(line);
    }
}

// At most `limit` lines, each within its buffer and ending in exactly one line feed.
void fitLines(std::vector<std::string>& lines, std::size_t limit) {
    if (lines.size() > limit) lines.resize(limit);
    for (std::string& line : lines) {
        std::string text = withoutLineFeed(line);
        for (char& c : text)
            if (c == '\n' || c == '\r' || c == '\0' || c == 0x1A) c = ' ';
        if (text.size() > kDescLineMax - 1) text.resize(kDescLineMax - 1);
        line = text + "\n";
    }
}

}  // namespace

int buildDescription(std::vector<std::string>& lines, FileEntry& entry) {
    const ConfigRecord& cfg = config();
    lines.clear();
    std::string prefix = mainPrefix(entry);
    const bool user = (entry.entryFlags & kEntryListedInSource) != 0;
    if (user && !readUserLines(entry, prefix, lines)) return -1;

    if (entry.entryFlags & kEntryInternalDescMask) {
        if (entry.result >= 0 && (!user || cfg.internalDescFirst)) {
            if ((entry.marks & kMarkPrivateUpload) && !lines.empty()) prefix += "/";
            const std::vector<std::string> special = specialLines(lines);
            if (!readInternalLines(entry, prefix, lines)) return -1;
            lines.insert(lines.end(), special.begin(), special.end());
        } else {
            // Not used: the log must not say it was.
            entry.entryFlags &= ~static_cast<std::uint32_t>(kEntryInternalDescMask);
        }
        platform::removeFile(internalDescPath(entry));
    }

    if (lines.empty()) {
        if (!cfg.insertNoDescLine) return 0;
        lines.push_back(prefix + "Description not available\n");
    }
    // The uploader's own text goes only once the lines hold it: a step that fails before
    // leaves it for the source list.
    if (user) platform::removeFile(userDescPath(entry));
    if (cfg.stripHighAscii) stripHighAscii(lines);
    if (cfg.smartWrap && mostlyText(lines)) lines = rewrap(lines, entry);

    // The buffer holds maxDescLines + 5 lines: the information and failure lines keep
    // their room, a description that grew beyond the rest loses its last lines.
    std::vector<std::string> tail;
    addInformationLines(tail, entry);
    if (cfg.insertErrorLine && entry.result < 0)
        tail.push_back(secondaryPrefix() + "TEST FAILURE: " + reasonText(entry) + "\n");
    const std::size_t limit = static_cast<std::size_t>(maxLines()) + 5;
    fitLines(lines, std::max<std::size_t>(1, limit - std::min(limit - 1, tail.size())));
    fitLines(tail, tail.size());
    lines.insert(lines.end(), tail.begin(), tail.end());
    return 0;
}

}  // namespace krv
