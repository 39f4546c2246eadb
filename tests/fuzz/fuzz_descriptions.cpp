// Description files and templates from strangers: a description file the archive
// carried, a description list, or a template line, whatever bytes they hold, give lines
// within their buffers that keep a listing's line structure, and a template translates
// within its limits.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "common/templates.h"
#include "processor/descriptions.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "ui/kit.h"

namespace {

using namespace krv;

std::string& workDir() {
    static std::string dir;
    return dir;
}

void setUp() {
    char tmpl[] = "/tmp/fuzzdescXXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    workDir() = std::string(tmpl) + "/";
    std::filesystem::create_directory(workDir() + "$DSC0001");
    std::filesystem::create_directory(workDir() + "$DIZ0001");
    std::filesystem::create_directory(workDir() + "UP");
    ui::Kit::instance().start(ui::BackendKind::Virtual);
    ReportState& rs = reportState();
    rs.pauseTicks = 0;
    rs.quietMode = true;
    rs.sleepHook = [](int) {};
    rs.beepHook = [](int, int) {};
    runState().workNode = 1;
    runState().runMode = kModeBatch;
    runState().programDir = workDir();
    setRunDate(2024, 3, 15, 10, 0, 0);
}

void write(const std::string& path, const std::uint8_t* data, std::size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
}

void check(bool condition) {
    if (!condition) std::abort();
}

void checkLines(const std::vector<std::string>& lines, int maxLines) {
    check(lines.size() <= static_cast<std::size_t>(maxLines) + 5);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        check(!line.empty() && line.size() <= kDescLineMax);
        // One line feed, at the end; nothing else that ends a line.
        check(line.find_first_of(std::string("\r\n\0\x1A", 4)) == line.size() - 1);
        check(classifyListLine(line) == (i == 0 ? kListMainLine : kListSecondaryLine));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (workDir().empty()) setUp();
    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    const std::uint8_t maxLines = static_cast<std::uint8_t>(data[1] % 40);
    data += 2;
    size -= 2;

    ConfigRecord& cfg = config();
    cfg = ConfigRecord{};
    cfg.dataWorkDir = workDir();
    cfg.maxDescLines = maxLines;
    cfg.maxDescLineLength = static_cast<std::int16_t>(20 + (flags >> 2) * 3);
    cfg.secondaryIndent = 32;
    cfg.secondaryMarker = '|';
    cfg.smartWrap = flags & 1;
    cfg.stripHighAscii = (flags >> 1) & 1;
    cfg.insertNoDescLine = 1;
    cfg.insertErrorLine = 1;
    cfg.internalDescFirst = 1;
    cfg.archiveInfoFormat = "(@NUM@ files@CR@@BYTE@ bytes)";

    // A description file the archive carried.
    FileEntry entry;
    entry.name = "GAME";
    entry.oldExt = "ZIP";
    entry.newExt = "ZIP";
    entry.newSize = 1234;
    entry.entryFlags = (flags & 0x80) ? kEntryVendInfoDesc : kEntryFileIdDesc;
    write(workDir() + "$DIZ0001/GAME.ZIP", data, size);
    std::vector<std::string> lines;
    check(buildDescription(lines, entry) == 0);
    checkLines(lines, maxLines);

    // The same bytes as a source description list, one of whose entries is the upload's.
    setState().set.sourceDir = workDir() + "UP/";
    setState().set.sourceList = workDir() + "LIST.BBS";
    write(setState().set.sourceList, data, size);
    std::vector<FileEntry> table(1);
    table[0].name = "GAME.ZIP";
    table[0].oldExt = "ZIP";
    table[0].newExt = "ZIP";
    check(extractUserDescriptions(table, {}) == 0);
    table[0].name = "GAME";
    check(buildDescription(lines, table[0]) == 0);
    checkLines(lines, maxLines);
    std::remove((workDir() + "$SRC0001").c_str());

    // The same bytes as a template line, in display mode too.
    std::string line(reinterpret_cast<const char*>(data), size);
    const std::string before = line;
    const TemplateFile file = templateFileOf(entry);
    templateContext().graphics = (flags & 4) != 0;
    templateContext().userName = std::string(flags % 64, 'U');
    if (translateTemplate(&file, line, (flags & 8) != 0))
        check(line.size() <= kTemplateLineMax);
    else
        check(line == before);
    return 0;
}
