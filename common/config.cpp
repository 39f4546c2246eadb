// Loading and saving the configuration record, work directories, command templates
// and the values the programs derive from the stored ones.
#include "common/config.h"

#include <algorithm>
#include <cstring>

#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/replace.h"
#include "platform/system.h"

namespace krv {
namespace {

constexpr const char* kCannotOpenFallback = "Unable to open %s file";
constexpr const char* kArchiverKnownExts[] = {"ARC", "ARJ", "HYP", "LZH", "PAK",
                                              "RAR", "SQZ", "ZIP", "ZOO"};

// An empty text becomes "/", the root, so a caller that means the current directory must put it in
// first, as loadConfig does for startDir.
std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void reportCannotOpen(const char* what) {
    reportMessage(kSeverityError, 0xEC01, "s", kCannotOpenFallback, what);
}

// Reads up to one record's bytes; a short file leaves the rest zero.
bool readRecordBytes(FILE* stream, std::vector<std::uint8_t>& bytes) {
    bytes.assign(kConfigRecordSize, 0);
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    bool failed = std::ferror(stream) != 0;
    // Trimmed to the count read, so that the size tells loadConfig how much of the record the file
    // held.
    bytes.resize(got);
    return !failed;
}

}  // namespace

ConfigRecord& config() {
    static ConfigRecord record;
    return record;
}

std::string processDataPath(const std::string& programDir, const std::string& configPath) {
    std::string base = platform::baseName(configPath);
    // Only the last extension goes: "my.site.cfg" with program directory "/opt/krv" gives
    // "/opt/krv/MY.SITE.PDT".
    std::size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    return withSlash(programDir) + platform::upperCase(base) + ".PDT";
}

// Work directories, the process data path and command words are filled in only after the signature
// has passed, so an error return can leave cfg untouched, or decoded but not expanded.
int loadConfig(const std::string& path, ConfigRecord& cfg, const LoadOptions& options,
               LoadOutcome* outcome) {
    LoadOutcome local;
    // Fields are set as the load proceeds and not cleared first, so the caller must pass a fresh
    // LoadOutcome: a configCreated left true would suppress the short-file warning.
    LoadOutcome& out = outcome ? *outcome : local;
    if (path.empty()) {
        reportCannotOpen("undefined");
        return kConfigNoPath;
    }
    const bool manager = options.reader == ConfigReader::Manager;
    std::string programDir =
        options.programDir.empty() ? platform::executableDirectory() : options.programDir;
    std::string startDir =
        withSlash(options.startDir.empty() ? platform::currentDirectory() : options.startDir);

    FILE* stream = manager ? platform::openFile(path, "rb", platform::Share::DenyWrite)
                           : openWithRetry(path, "rb", platform::Share::DenyWrite);
    if (stream == nullptr) {
        if (manager && options.interactive) {
            DefaultsScreen screen;
            screen.windows = true;
            // The result is not looked at here: a failed build leaves the record empty, and the
            // signature test below then ends the load.
            buildDefaultConfig(cfg, programDir, path, screen);
            out.configCreated = true;
        } else {
            reportCannotOpen("init");
            return kConfigCannotOpen;
        }
    } else {
        std::vector<std::uint8_t> bytes;
        bool ok = readRecordBytes(stream, bytes);
        std::fclose(stream);
        if (!ok) {
            reportCannotOpen("init");
            return kConfigCannotOpen;
        }
        out.fileSharing = true;
        out.recordBytesRead = bytes.size();
        // Reset first so that nothing of an earlier load survives, above all the command words,
        // which are not part of the stored bytes.
        cfg = ConfigRecord{};
        decodeConfig(bytes.data(), bytes.size(), cfg);
    }
    if (cfg.signature != kConfigSignature) {
        reportProblem(kSeverityError, "Configuration file requires update");
        return kConfigWrongSignature;
    }
    // A record built from defaults has recordBytesRead 0 without any file being short, so it is
    // left out of this test.
    if (!out.configCreated && out.recordBytesRead < static_cast<std::size_t>(kConfigRecordSize)) {
        // Loaded all the same, but a cut-off file must not pass unnoticed: every setting
        // past its end reads as zero (no archivers, no limits).
        reportProblem(kSeverityWarning,
                      "Configuration file %s is %zu bytes, shorter than its %d-byte record; "
                      "the settings past its end read as zero",
                      path.c_str(), out.recordBytesRead, kConfigRecordSize);
    }
    if (!manager) expandWorkDir(cfg.dataWorkDir, startDir);
    expandWorkDir(cfg.archiveWorkDir, startDir);
    cfg.processDataFile = processDataPath(programDir, path);
    if (!manager) tokenizeCommands(cfg);
    return kConfigOk;
}

int saveConfig(const std::string& path, ConfigRecord& cfg, bool created) {
    cfg.signature = kConfigSignature;
    std::string problem;
    if (!configFits(cfg, &problem)) {
        reportProblem(kSeverityError, "Configuration not saved: %s", problem.c_str());
        return kConfigCannotSave;
    }
    std::vector<std::uint8_t> image = encodeConfig(cfg);
    // Held exclusively until the new file is in place, so a save fails while a reader
    // holds the file, and the record is never seen half written.
    FILE* held = nullptr;
    // A missing file is accepted only when `created` is set; there is then nothing to hold and
    // `held` stays null. An existing file is held in either case.
    if (!created || platform::fileExists(path)) {
        held = platform::openFile(path, "rb", platform::Share::Exclusive);
        if (held == nullptr) {
            reportCannotOpen("save");
            return kConfigCannotSave;
        }
    }
    bool ok = true;
    // With two directory sets the file has 4696 + 2 * 206 = 5108 bytes, and the last 412 are
    // appended to the image. Seeking past the end of a shorter file succeeds and the loop then
    // reads nothing, so just the record is written.
    if (!created && std::fseek(held, kConfigRecordSize, SEEK_SET) == 0) {
        // The directory sets behind the record stay as they are.
        std::uint8_t buffer[8192];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, held)) > 0;)
            image.insert(image.end(), buffer, buffer + n);
        // A read error must stop the save, because replacing the file with partly copied sets
        // would lose the others.
        ok = std::ferror(held) == 0;
    }
    // Written beside the old file and renamed over it: a full disk leaves the old one.
    ok = ok && platform::replaceFileContents(path, image.data(), image.size()) == 0;
    if (held) std::fclose(held);
    if (!ok) {
        reportCannotOpen("save");
        return kConfigCannotSave;
    }
    return kConfigOk;
}

void expandWorkDir(std::string& value, const std::string& startDir) {
    // The length test keeps a single "%" from counting as both ends, where size - 2 would wrap
    // around. "%WORK%" looks up "WORK"; an unset variable gives an empty text and so the start
    // directory.
    if (value.size() >= 2 && value.front() == '%' && value.back() == '%') {
        std::string name = value.substr(1, value.size() - 2);
        value = platform::upperCase(platform::getEnv(name).value_or(""));
    }
    if (value.empty()) {
        value = withSlash(startDir);
        return;
    }
    // The programs change into the directories they work on: a relative setting means
    // the start directory's, fixed now, before the first change.
    if (value.front() != '/') {
        // "././work" below "/home/bbs" becomes "/home/bbs/work/"; "../work" does not match and
        // keeps its dots.
        std::size_t from = 0;
        while (value.compare(from, 2, "./") == 0) from += 2;
        value = withSlash(startDir) + value.substr(from);
    }
    value = withSlash(value);
    std::string dir = value;
    // The slash is dropped for the call alone and `value` keeps it; "/" stays whole, since popping
    // it would leave an empty name.
    if (dir.size() > 1) dir.pop_back();
    platform::makeDirectory(dir);  // an existing directory or a failure is not an error here
}

// Blanks alone separate words: quotes have no meaning, so a quoted argument containing a blank is
// split, and a tab stays inside its word.
CommandArgs tokenizeCommand(const std::string& command) {
    CommandArgs args;
    std::size_t pos = 0;
    while (static_cast<int>(args.words.size()) < kMaxCommandWords) {
        pos = command.find_first_not_of(' ', pos);
        if (pos == std::string::npos) break;
        std::size_t end = command.find(' ', pos);
        if (end == std::string::npos) end = command.size();
        args.words.push_back(command.substr(pos, end - pos));
        pos = end;
    }
    if (!args.words.empty()) args.program = platform::upperCase(args.words[0]);
    return args;
}

// Not capped at kMaxCommandWords: a template of 14 words counts as 14, where tokenizeCommand keeps
// 12.
int countWords(const std::string& command) {
    int words = 0;
    std::size_t pos = 0;
    while ((pos = command.find_first_not_of(' ', pos)) != std::string::npos) {
        ++words;
        pos = command.find(' ', pos);
        if (pos == std::string::npos) break;
    }
    return words;
}

// Clears every companion first, so that a slot no longer in use keeps no words of its old command.
// Call it again after templates or slots change.
void tokenizeCommands(ConfigRecord& cfg) {
    for (int i = 0; i < kArchiverSlots; ++i) {
        cfg.archiverPackArgs[i] = {};
        cfg.archiverCommentArgs[i] = {};
        cfg.archiverUnpackArgs[i] = {};
        cfg.archiverTestArgs[i] = {};
        cfg.commentWithoutRedirect[i] = 0;
    }
    for (auto& args : cfg.testerArgs) args = {};
    cfg.gifTesterArgs = cfg.jpegTesterArgs = cfg.messageInsertArgs = {};

    // The count is a stored 16-bit value and bounds an array index, so it is clamped to 0..10: -1
    // gives 0, 300 gives 10.
    int archivers = std::min<int>(std::max<int>(cfg.archiverCount, 0), kArchiverSlots);
    for (int i = 0; i < archivers; ++i) {
        cfg.archiverPackArgs[i] = tokenizeCommand(cfg.archiverPack[i]);
        // An empty Comment command also gets 1, having no '<'; unused slots keep the 0 set above.
        cfg.commentWithoutRedirect[i] = cfg.archiverComment[i].find('<') == std::string::npos;
        cfg.archiverCommentArgs[i] = tokenizeCommand(cfg.archiverComment[i]);
        cfg.archiverUnpackArgs[i] = tokenizeCommand(cfg.archiverUnpack[i]);
        cfg.archiverTestArgs[i] = tokenizeCommand(cfg.archiverTest[i]);
    }
    int testers = std::min<int>(std::max<int>(cfg.testerCount, 0), kTesterSlots);
    for (int i = 0; i < testers; ++i) cfg.testerArgs[i] = tokenizeCommand(cfg.testerCommand[i]);
    cfg.gifTesterArgs = tokenizeCommand(cfg.gifTesterCommand);
    cfg.jpegTesterArgs = tokenizeCommand(cfg.jpegTesterCommand);
    cfg.messageInsertArgs = tokenizeCommand(cfg.messageInsertCommand);
}

// The comparison is exact and the table is in capitals: "ZIP" is known, "zip" is not.
bool isKnownArchiverExt(const std::string& ext) {
    for (const char* known : kArchiverKnownExts)
        if (ext == known) return true;
    return false;
}

// Packs in place: `used` never passes k, so no slot is overwritten before it is read. Archivers in
// slots 0, 2 and 3 with primary 3 end up in 0, 1 and 2 with primary 2. The CommandArgs companions
// do not move along, so tokenizeCommands must run again before they are used.
void compactArchiverSlots(ConfigRecord& cfg) {
    int used = 0;
    int primary = cfg.primaryArchiver;
    for (int k = 0; k < kArchiverSlots; ++k) {
        if (cfg.archiverExt[k].empty()) continue;
        if (k != used) {
            cfg.archiverExt[used] = cfg.archiverExt[k];
            cfg.archiverErrorlevel[used] = cfg.archiverErrorlevel[k];
            cfg.archiverConvert[used] = cfg.archiverConvert[k];
            cfg.archiverWindow[used] = cfg.archiverWindow[k];
            cfg.archiverPack[used] = cfg.archiverPack[k];
            cfg.archiverComment[used] = cfg.archiverComment[k];
            cfg.archiverUnpack[used] = cfg.archiverUnpack[k];
            cfg.archiverTest[used] = cfg.archiverTest[k];
            if (cfg.primaryArchiver == k) primary = used;
        }
        ++used;
    }
    // Moving copies a slot and leaves the old one filled; in the example above slot 3 would still
    // show its archiver without this.
    for (int k = used; k < kArchiverSlots; ++k) {
        cfg.archiverExt[k].clear();
        cfg.archiverErrorlevel[k] = 0;
        cfg.archiverConvert[k] = 0;
        cfg.archiverWindow[k] = 0;
        cfg.archiverPack[k].clear();
        cfg.archiverComment[k].clear();
        cfg.archiverUnpack[k].clear();
        cfg.archiverTest[k].clear();
    }
    cfg.primaryArchiver = static_cast<std::int16_t>(primary);
    cfg.archiverCount = static_cast<std::int16_t>(used);
    for (int k = 0; k < kArchiverSlots; ++k)
        cfg.archiverKnown[k] = k < used && isKnownArchiverExt(cfg.archiverExt[k]);
}

// An empty command marks a slot as unused, so its run time, errorlevel and window setting are
// dropped with it.
void compactTesterSlots(ConfigRecord& cfg) {
    int used = 0;
    for (int k = 0; k < kTesterSlots; ++k) {
        if (cfg.testerCommand[k].empty()) continue;
        if (k != used) {
            cfg.testerCommand[used] = cfg.testerCommand[k];
            cfg.testerRunTime[used] = cfg.testerRunTime[k];
            cfg.testerErrorlevel[used] = cfg.testerErrorlevel[k];
            cfg.testerWindow[used] = cfg.testerWindow[k];
        }
        ++used;
    }
    for (int k = used; k < kTesterSlots; ++k) {
        cfg.testerCommand[k].clear();
        cfg.testerRunTime[k] = 0;
        cfg.testerErrorlevel[k] = 0;
        cfg.testerWindow[k] = 0;
    }
    cfg.testerCount = static_cast<std::int16_t>(used);
}

void deriveValues(ConfigRecord& cfg) {
    compactArchiverSlots(cfg);
    compactTesterSlots(cfg);

    // A buffer of 10240 bytes gives 1024 records a read, one of 10239 gives 512.
    cfg.dbRecordsPerRead = cfg.diskBufferSize >= 10240 ? 1024 : 512;
}

}  // namespace krv
