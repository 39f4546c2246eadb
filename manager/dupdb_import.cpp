// The import of a foreign database's text export (G in the duplicate checking menu).
//
// The export comes from another system and is read with bounds: a line is at most 254
// characters (a longer one is skipped whole, never read on as the next line), and a line
// that does not hold two hexadecimal fields where the entries have them is skipped and
// counted instead of becoming a record of nothing.
#include "manager/dupdb_import.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb_append.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "manager/dupdb_add_db.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager/progress.h"
#include "manager/startup.h"
#include "manager/state.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "ui/kit.h"

namespace krv {

namespace {

constexpr int kForeignNotOpened = 200;
constexpr std::size_t kFieldWidth = 8;
constexpr std::size_t kMarkColumn = 35;  // columns 36-37, counted from 1

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A field of eight columns: blanks, then one or more hexadecimal digits to its end.
bool hexField(std::string_view field, std::uint32_t& value) {
    std::size_t at = 0;
    while (at < field.size() && (field[at] == ' ' || field[at] == '\t')) ++at;
    if (at == field.size()) return false;
    std::uint32_t v = 0;
    for (; at < field.size(); ++at) {
        const int d = hexDigit(field[at]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    value = v;
    return true;
}

std::string shown(const std::string& path) {
    return platform::printableName(path);
}

// Reads the next line into `line`; a line longer than the limit is read to its end but
// not kept (`tooLong`). false at the end of the file.
bool nextLine(FILE* in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    int c = std::getc(in);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(in)) {
        if (line.size() < kFwkcsLineMax + 1) {
            line.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kFwkcsLineMax) tooLong = true;
    return true;
}

}  // namespace

FwkcsLine parseFwkcsLine(std::string_view line, std::uint32_t& crc, std::int32_t& size) {
    if (line.size() > kFwkcsLineMax) return FwkcsLine::Malformed;
    if (line.find_first_not_of(" \t\x1A") == std::string_view::npos) return FwkcsLine::Blank;
    if (line.size() >= kMarkColumn + 2 && line.substr(kMarkColumn, 2) == "cs")
        return FwkcsLine::NotEntry;
    if (line.size() < 2 * kFieldWidth) return FwkcsLine::Malformed;
    std::uint32_t c = 0;
    std::uint32_t s = 0;
    if (!hexField(line.substr(0, kFieldWidth), c) ||
        !hexField(line.substr(kFieldWidth, kFieldWidth), s))
        return FwkcsLine::Malformed;
    // A CRC of 0 would match every file whose CRC is not known.
    if (c == 0) return FwkcsLine::Malformed;
    crc = c;
    size = dupRecordSize(static_cast<std::int64_t>(s));
    return FwkcsLine::Entry;
}

int importForeignDatabase(const std::string& path, char formatLetter) {
    OperationProgress progress("Importing Foreign Duplication Database");
    DupDatabaseWriter writer;
    if (!writer.open("import")) {
        progress.finish(true, "Duplication database not opened: nothing imported");
        return -1;
    }
    // Every imported record is dated with the month this session started in.
    const DateState& date = dateState();
    const std::uint16_t stamp = makeDupStamp(date.runYear, date.runMonth, false);
    progress.phase("Importing '" + shown(path) + "' into '" + shown(writer.path()) + "'");

    if (formatLetter != 'F' && formatLetter != 'f') {
        writer.close();
        reportProblem(kSeverityError, "Unknown foreign database format '%c'",
                      formatLetter >= ' ' && formatLetter < 0x7F ? formatLetter : '?');
        progress.finish(true, "Nothing imported");
        return kForeignNotOpened;
    }
    FILE* in = platform::openFile(path, "rt", platform::Share::Exclusive);
    if (in == nullptr) {
        writer.close();
        reportProblem(kSeverityError, "Foreign database file '%s' not found", shown(path).c_str());
        progress.finish(true, "Nothing imported");
        return kForeignNotOpened;
    }
    const std::int64_t total = std::max<std::int64_t>(platform::fileSize(path), 0);
    long imported = 0;
    long skipped = 0;
    long lineNumber = 0;
    std::string line;
    bool tooLong = false;
    while (nextLine(in, line, tooLong)) {
        ++lineNumber;
        std::uint32_t crc = 0;
        std::int32_t size = 0;
        const FwkcsLine kind = tooLong ? FwkcsLine::Malformed : parseFwkcsLine(line, crc, size);
        if (kind == FwkcsLine::Malformed) {
            // The first few are named, so that the sysop can find them.
            if (++skipped <= 10) logPrintf("      Line %ld malformed; skipped\n", lineNumber);
        } else if (kind == FwkcsLine::Entry) {
            DupRecord record;
            record.crc = crc;
            record.size = size;
            record.stamp = stamp;
            if (!writer.add(record)) break;
            ++imported;
        }
        if ((lineNumber & 0x3FF) == 0) {
            const long at = std::ftell(in);
            progress.advance(at > 0 ? static_cast<std::uint64_t>(at) : 0,
                             static_cast<std::uint64_t>(total));
        }
    }
    const bool readError = std::ferror(in) != 0;
    std::fclose(in);
    const bool written = writer.close();
    if (readError)
        reportProblem(kSeverityError, "Can't read foreign database file '%s'", shown(path).c_str());
    // Records that could not be written are not counted as imported.
    if (!written) imported = writer.written();

    char result[160];
    std::snprintf(result, sizeof result, "%ld records imported, %ld malformed lines skipped",
                  imported, skipped);
    if (written && !readError)
        logPrintf("   Foreign database import successful...%ld records imported\n", imported);
    progress.finish(!written || readError, result);
    if (ui::Kit::instance().headless() == false && managerState().waitForKey) {
        // The totals stay on the screen until the sysop has seen them.
        ui::Kit& kit = ui::Kit::instance();
        const ui::WindowId box = kit.open({10, 12, 14, 67, ui::kBorderDouble, 0x1F, 0x1E, 0x08});
        kit.print(" ");
        kit.print(result);
        kit.print("\n ");
        pauseForUser();
        if (box != 0) kit.close(box);
    }
    return written ? 0 : -1;
}

void importForm() {
    if (!requireInternalChecking()) return;
    std::string path;
    std::string format;
    const std::vector<ui::FormField> fields = {
        {"Foreign duplication database to import", 0, 1, &path, 0, 42, std::string(30, 'F'),
         ui::EntryKind::Operation, 0x0771, true},
        {"Foreign duplication database format  (Fwkcs)", 1, 1, &format, 1, 48, "<F>",
         ui::EntryKind::Operation, 0x0772, true},
    };
    if (!runOperationForm(formWindow(17, 3, 20, 76), "", fields)) return;
    if (path.empty() || format.empty()) return;
    importForeignDatabase(platform::upperCase(path), format[0]);
}

}  // namespace krv
