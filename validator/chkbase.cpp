#include "validator/chkbase.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "common/cmdline.h"
#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_switch.h"
#include "common/dupdb_validate.h"
#include "platform/file.h"
#include "platform/fileops.h"

namespace krv::validator {

namespace {

constexpr const char* kProgramName = "CHKBASE2";
constexpr const char* kVersion = "2.25";
constexpr const char* kVersionSuffix = " ";
constexpr std::size_t kBufferSize = 8192;

constexpr const char* kSyntax =
    "Command-line syntax:\n\nCHKBASE -Dd:\\path\\database.db -Id:\\path\\database.idx -Ttype "
    "-Ld:\\path\\log.ext\n\n"
    "   -D  complete path and filename for the main database\n"
    "   -I  complete path and filename for the database index\n"
    "   -T  database index type <H>igh-performance/<N>ormal\n"
    "   -L  complete path and filename for the KRV log";

void line(FILE* screen, const char* text) {
    std::fprintf(screen, "%s\n", text);
}

// The system's reason beside a screen line that names no cause: one line on standard
// error, so that a batch job's error output says why the check could not be made. The
// log gets nothing: it holds verdicts only.
void noteReason(const char* what, const std::string& path, int error) {
    const std::string reason =
        error == EBUSY ? "in use by another program" : std::string(std::strerror(error));
    std::fprintf(stderr, "ERROR: Can't %s '%s': %s\n", what, path.c_str(), reason.c_str());
    std::fflush(stderr);
}

char upperAt(const std::string& text, std::size_t i) {
    if (i >= text.size()) return '\0';
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

const ProgramInfo& chkbaseInfo() {
    static const ProgramInfo info{
        "chkbase2", kVersion, "CHKBASE2 - External KRV Database Validation Utility",
        "Usage: chkbase2 -DMAIN -IINDEX -LLOG [-TH]\n"
        "       chkbase2 --help | --version\n"
        "Checks the duplication database MAIN against the checksums stored in its index\n"
        "INDEX and appends the verdict to the log LOG. Run it while no krv2 runs: it\n"
        "opens the files exclusively.\n"
        "\n"
        "  -DMAIN, -D MAIN    the main database file\n"
        "  -IINDEX, -I INDEX  its index file\n"
        "  -LLOG, -L LOG      the log the verdict is appended to (normally krv2's)\n"
        "  -TH                the index is high-performance (-TN or none: normal)\n"
        "  --help             this text\n"
        "  --version          the version\n"
        "Errorlevels: 0 passed, 1 the check could not be made, 2 failed, 99 syntax\n"
        "shown, 101 an unknown switch. See chkbase2(1).\n"};
    return info;
}

int parseChkbaseArgs(const std::vector<std::string>& args, ChkbaseOptions& options) {
    for (const std::string& arg : args) {
        const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
        switch (upperAt(arg, 1)) {
            case 'D':
                options.mainPath = value;
                options.haveMain = true;
                break;
            case 'I':
                options.indexPath = value;
                options.haveIndex = true;
                break;
            case 'L':
                options.logPath = value;
                options.haveLog = true;
                break;
            case 'T':
                // Once high-performance is chosen, a later -T does not undo it.
                if (upperAt(arg, 2) == 'H') options.highPerfIndex = true;
                break;
            default:
                return kExitBadOption;
        }
    }
    return kExitPassed;
}

int runChkbase(const std::vector<std::string>& rawArgs, FILE* screen) {
    // "-D FILE" is read as "-DFILE" for the three paths, which cannot be empty.
    const std::vector<std::string> args = joinSeparatedValues(rawArgs, "DIL");
    std::fprintf(screen, "\n%s - External KRV Database Validation Utility - Version %s%s\n",
                 kProgramName, kVersion, kVersionSuffix);
    line(screen, "");
    if (args.size() < 3) {
        line(screen, kSyntax);
        return kExitSyntax;
    }
    ChkbaseOptions options;
    if (parseChkbaseArgs(args, options) != kExitPassed) {
        line(screen, "\n\nERROR: Invalid command-line parameter");
        return kExitBadOption;
    }
    // Without all three paths there is nothing sound to check or log to.
    if (!options.haveMain || !options.haveIndex || !options.haveLog) {
        line(screen, kSyntax);
        return kExitSyntax;
    }

    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBufferSize]);
    if (!buffer) {
        line(screen, "   ERROR: Insufficient memory for disk buffer");
        return kExitImpossible;
    }
    const std::int64_t mainLength = platform::fileSize(options.mainPath);
    const int statError = errno;
    if (mainLength < 0 || platform::isDirectory(options.mainPath)) {
        line(screen, "   ERROR: Can't access main database file\n");
        noteReason("access", options.mainPath, mainLength < 0 ? statError : EISDIR);
        return kExitImpossible;
    }
    // A rebuild that stopped half way through switching in its files is completed first.
    if (finishDupSwitch(options.mainPath, options.indexPath) != 0) {
        const int error = errno;
        line(screen, "   ERROR: Can't complete the switch to the new database files");
        noteReason("switch in", options.mainPath, error);
        return kExitImpossible;
    }
    line(screen, "   Validating database files...");

    DupValidateOptions validate;
    validate.entries = indexEntryCount(options.highPerfIndex);
    validate.trailer = TrailerAt::EntryCount;
    validate.indexShare = platform::Share::Exclusive;
    validate.buffer = std::span<std::uint8_t>(buffer.get(), kBufferSize);
    DupValidation result;
    errno = 0;
    const int status = validateDupDatabase(options.mainPath, options.indexPath, validate, result);
    const int indexError = errno;  // the index open's, when it failed: nothing runs after it
    if (status == kValidationCannotOpenIndex) {
        line(screen, "   ERROR: Can't open/lock database index file");
        noteReason("open", options.indexPath, indexError);
        return kExitImpossible;
    }
    if (status == kValidationBadSignature) {
        line(screen, "   ERROR: Invalid duplication database file format");
        return kExitImpossible;
    }

    std::unique_ptr<FILE, FileCloser> log(
        platform::openFile(options.logPath, "at", platform::Share::Exclusive));
    if (!log) {
        const int logError = errno;
        line(screen, "   ERROR: Can't open/lock log file");
        noteReason("open", options.logPath, logError);
        return kExitImpossible;
    }
    // An index too short for its trailer has no stored values to show.
    if (result.trailerRead) {
        std::fprintf(log.get(), "CHKBASE: %08lx %08lx / %08lx %08lx / %ld %ld\n",
                     static_cast<unsigned long>(result.mainCrc),
                     static_cast<unsigned long>(result.mainCheck),
                     static_cast<unsigned long>(result.indexCrc),
                     static_cast<unsigned long>(result.indexCheck),
                     static_cast<long>(result.compiledLength), static_cast<long>(mainLength));
    }
    // A main file of whole records is 4 + 10n bytes long; anything else holds a torn
    // record that no reader takes, whatever the CRCs of the compiled area say.
    const bool wholeRecords =
        mainLength >= kDupHeaderSize && (mainLength - kDupHeaderSize) % kDupRecordSize == 0;
    if (status == kValidationPassed && wholeRecords) {
        std::fputs("   Validation passed\n", log.get());
        line(screen, "   Duplication database file passed validation checks");
        return kExitPassed;
    }
    std::fputs("   Validation failed\n", log.get());
    line(screen, "   ERROR: Duplication database file validation failed");
    return kExitFailed;
}

}  // namespace krv::validator
