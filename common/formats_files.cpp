// Identification and pre-screening of files on disk: opening, length, logging.
#include "common/formats.h"
#include "common/formats_internal.h"
#include "common/report.h"
#include "platform/file.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgStreamError = 0xEC07;

// Returns 0 when the length cannot be had. Both successful ways put the stream back at 0, whatever
// its position was before.
std::int64_t streamLength(FILE* stream) {
    // A regular file's length comes from its status; seeking to the end would read a
    // block there for nothing.
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    if (platform::streamStatus(stream, size, mtime)) {
        // prescreenStream and identifyStream seek for themselves, but the rewind keeps this way's
        // result the same as the seeking one below.
        formats_detail::seekTo(stream, 0);
        return size;
    }
    if (fseeko(stream, 0, SEEK_END) != 0) return 0;
    const std::int64_t length = formats_detail::tellPos(stream);
    formats_detail::seekTo(stream, 0);
    // An unknown length becomes 0, which makes identification skip the look at a PAK tail instead
    // of reading at a negative offset.
    return length < 0 ? 0 : length;
}

}  // namespace

int identifyFormat(const std::string& path, const FormatSettings& settings) {
    FILE* stream = platform::openFile(path, "rb", platform::Share::Exclusive);
    if (stream == nullptr) return kFormatCannotOpen;
    const int result = identifyStream(stream, streamLength(stream), path, settings);
    fclose(stream);
    return result;
}

// The caller keeps ownership of the stream and must close it. Member sizes are added to
// *totalSize, which is not reset here, so the caller sets its starting value. The member record is
// the shared one from currentMember(), so its earlier contents are overwritten.
int prescreenOpenArchive(FILE* stream, const std::string& path, int archiverIndex,
                         const FormatSettings& settings, std::int64_t* totalSize) {
    MemberRecord& member = currentMember();
    member.authenticityMark = 0;
    const bool debug = reportState().debugLevel != 0;
    if (debug) logPrintf("\nArchive pre-screening: ");
    // An index outside the slots gives an empty format name, for which the member reader reports
    // the end at once: nothing is read and nothing is added to the total.
    const std::string format = archiverIndex >= 0 && archiverIndex < kArchiverSlots
                                   ? settings.archiverExt[static_cast<std::size_t>(archiverIndex)]
                                   : std::string();
    std::int64_t ignored = 0;
    const int result =
        prescreenStream(stream, streamLength(stream), format, extensionAfterFirstDot(path),
                        totalSize != nullptr ? *totalSize : ignored, member);
    // Reads report a failure only as fewer bytes, so the stream's sticky error flag is looked at
    // once after the whole pass. It is reported, while the result stays as the pre-screening gave
    // it.
    if (const int error = ferror(stream); error != 0) {
        reportMessage(kSeverityError, kMsgStreamError, "ds", "Stream error %d after %s", error,
                      "screen");
    }
    if (debug) logPrintf("OK");
    return result;
}

int prescreenArchive(const std::string& path, int archiverIndex, const FormatSettings& settings,
                     std::int64_t* totalSize) {
    FILE* stream = platform::openFile(path, "rb", platform::Share::Exclusive);
    // An archive that cannot be opened gives the same result as a damaged one.
    if (stream == nullptr) return kPrescreenDamaged;
    const int result = prescreenOpenArchive(stream, path, archiverIndex, settings, totalSize);
    fclose(stream);
    return result;
}

}  // namespace krv
