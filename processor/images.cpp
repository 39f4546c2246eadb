// The GIF/JPEG check of one picture, and the information lines of a passed one.
#include "processor/images.h"

#include <cstdio>
#include <string>

#include "common/config.h"
#include "common/dupdb_crc.h"
#include "common/formats.h"
#include "common/report.h"
#include "common/runner.h"
#include "common/templates.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/dupcheck.h"
#include "processor/dupdata.h"
#include "processor/hooks.h"
#include "processor/images_parse.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "ui/kit.h"

namespace krv {

namespace {

// The nested picture box.
constexpr int kBoxTop = 9, kBoxLeft = 15, kBoxBottom = 12, kBoxRight = 64;
constexpr std::uint8_t kBoxText = 0x71, kBoxBorder = 0x70, kBoxTitle = 0x74;

constexpr const char* kTesterTitle = " GIF/JPEG File Checking ";

// The picture as the readers see it: the open stream, read where they ask.
class StreamSource : public images::ByteSource {
  public:
    // The size is fixed at construction, so an instance no longer describes the stream once the
    // file has been cut.
    StreamSource(FILE* stream, std::uint64_t size) : stream_(stream), size_(size) {}
    std::uint64_t size() const override { return size_; }
    // Seeks before each read because the readers jump about: gifTrailingBytes reads the last 1024
    // bytes first and then walks the blocks from the start. An offset past the end or a failed
    // seek gives 0 bytes, which the readers take as the end of the file.
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t count) override {
        if (offset >= size_ || std::fseek(stream_, static_cast<long>(offset), SEEK_SET) != 0)
            return 0;
        return std::fread(into, 1, count, stream_);
    }

  private:
    // Borrowed: checkOpened opens and closes the stream, which has to stay open as long as this
    // source is read.
    FILE* stream_;
    std::uint64_t size_;
};

// The limits hold where the sysop asked for them: Batch and Upload, never for
// privileged uploads.
bool limitsApply(const FileEntry& entry) {
    return (runState().runMode & (kModeBatch | kModeUpload)) != 0 && !entry.privileged();
}

// The lower limits for one format. A field of 0 sets no limit: with 320, 0 and 0 a 300x200 picture
// fails on its width alone, and with three zeros any() skips the comparison.
struct Minimums {
    int width, height, colors;
    bool any() const { return width != 0 || height != 0 || colors != 0; }
};

Minimums minimumsFor(bool gif) {
    const ConfigRecord& cfg = config();
    if (gif) return {cfg.gifMinWidth, cfg.gifMinHeight, cfg.gifMinColors};
    return {cfg.jpegMinWidth, cfg.jpegMinHeight, cfg.jpegMinColors};
}

ui::WindowId openPictureBox(const char* kind, int level, const std::string& name,
                            const FileEntry& entry) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowSpec spec{.top = kBoxTop,
                              .left = kBoxLeft,
                              .bottom = kBoxBottom,
                              .right = kBoxRight,
                              .borderType = ui::kBorderSingle,
                              .textAttr = kBoxText,
                              .borderAttr = kBoxBorder};
    const ui::WindowId id = kit.open(spec);
    char title[64];
    std::snprintf(title, sizeof title, " Nested %s (Level %d) ", kind, level);
    kit.borderText(title, -1, kBoxTitle);
    if (reportState().debugLevel != 0) logPrintf("\n%s", title);
    // The picture is counted by recordPicture only after it has passed, hence the + 1 for the one
    // in hand. The two lines fill the two rows between the borders at rows 9 and 12, so the second
    // has no line end.
    statusPrint(" Processing:  %s\n Files:       %d", platform::upperCase(name).c_str(),
                entry.fileCount + 1);
    return id;
}

// What the open picture tells: size, GIFLITE, garbage after the trailer (cut).
struct Measured {
    images::PictureSize size;
    bool giflite = false;
    std::uint64_t trimmed = 0;
    bool trimFailed = false;
};

// Reads what the parsers can tell and cuts a GIF's trailing bytes in the same open stream, which
// therefore needs write access. When the length cannot be found the defaults come back: size 0x0,
// no mark, nothing trimmed. A JPEG is only measured.
Measured measure(FILE* stream, bool gif) {
    Measured m;
    std::int64_t length = 0, mtime = 0;
    if (!platform::streamStatus(stream, length, mtime) || length < 0) return m;
    StreamSource source(stream, static_cast<std::uint64_t>(length));
    if (!gif) {
        m.size = images::jpegSize(source);
        return m;
    }
    m.size = images::gifSize(source);
    m.giflite = images::hasGifliteMark(source);
    m.trimmed = images::gifTrailingBytes(source);
    // The cut comes last, since the source still holds the old length. A file of 5000 bytes with
    // 20 after its trailer is cut to 4980. If that fails, trimmed goes back to 0, so the caller
    // neither reports a cut nor restores a date for it.
    if (m.trimmed != 0 &&
        platform::truncateStream(stream, length - static_cast<std::int64_t>(m.trimmed)) != 0) {
        m.trimFailed = true;
        m.trimmed = 0;
    }
    return m;
}

// The format's tester, when it is set and due at this run time: whether it ran, and its
// errorlevel (-1 from the runner: it could not be started).
struct TesterRun {
    bool ran = false;
    int errorlevel = 0;
    bool passed = true;
    std::string program;
};

// A tester that is not configured or not due leaves ran false and passed true, so its absence
// never counts against the picture.
TesterRun runTester(const std::string& name, bool gif) {
    const ConfigRecord& cfg = config();
    const CommandArgs& command = gif ? cfg.gifTesterArgs : cfg.jpegTesterArgs;
    const int runTime = gif ? cfg.gifTesterRunTime : cfg.jpegTesterRunTime;
    const int expected = gif ? cfg.gifTesterErrorlevel : cfg.jpegTesterErrorlevel;
    const bool window = (gif ? cfg.gifTesterWindow : cfg.jpegTesterWindow) != 0;
    TesterRun run;
    const int now = runState().online() ? pipeline::kRunTimeOnline : pipeline::kRunTimeEvent;
    // The run time setting is a bit mask, tested against the one bit of the present kind of run,
    // online or event.
    if (command.empty() || (runTime & now) == 0) return run;
    // The full path: a picture named like an option stays a file name to the tester.
    const std::string path = platform::currentDirectory() + platform::resolvePath(name);
    const RunCommand filled = substituteTokens(command.words, {{"@FILE@", path}});
    // Set before the start, so a program that cannot be started still shows as ran with errorlevel
    // -1; checkOpened relies on this to defer the upload.
    run.ran = true;
    run.program = command.program;
    run.errorlevel = runProgram(filled, expected, window, true, kTesterTitle);
    run.passed = run.errorlevel == expected;
    return run;
}

// Records the picture like a member of an archive: its dup data record, the counters
// and the age bookkeeping.
void recordPicture(const std::string& name, FileEntry& entry) {
    DupDataRecord record;
    record.name = platform::upperCase(name);
    record.crc = fileCrc32(name);
    const std::int64_t size = platform::fileSize(name);
    // The record takes the size in its stored form, while totalBytes adds the full 64-bit size and
    // counts an unreadable one (negative) as 0.
    record.size = storedSize(size);
    platform::DosStamp stamp;
    if (platform::getFileStamp(name, stamp)) record.date = stamp.date;
    recordMember(record, entry);
    ++entry.fileCount;
    entry.totalBytes += size >= 0 ? size : 0;
    const bool newest = config().ageCheckMode == pipeline::kAgeNewest;
    const std::int32_t date = record.date;
    // In newest mode ageMonths is the age of the latest date seen; in the other modes the ages add
    // up. Two pictures 3 and 5 months old give 3 in newest mode and 8 otherwise.
    if (!newest) entry.ageMonths += pipeline::ageOfDate(date);
    if (date > entry.newestDate) {
        entry.newestDate = date;
        if (newest) entry.ageMonths = pipeline::ageOfDate(date);
    }
    if (date < entry.oldestDate) entry.oldestDate = date;
}

// Keeps the upload for a later run: the check could not be made.
int keepForLater(FileEntry& entry, const std::string& reason) {
    // The first reason is kept when the upload is already deferred. The failure code still goes
    // back, so the caller stops working on this picture.
    if (!entry.isDeferred()) entry.deferred = reason;
    return kFailImage;
}

// Runs the steps in order, with result 0 meaning nothing has failed yet; the tester, the recording
// and the duplicate and age checks each need it still 0. The configured limits, the duplicate
// check and the age check apply at level 1 only, so a nested picture can fail here only by its
// tester or by being deferred.
int checkOpened(const std::string& name, bool gif, FileEntry& entry, int level) {
    const ConfigRecord& cfg = config();
    RunState& run = runState();
    const bool online = run.online();
    int result = 0;

    platform::DosStamp stamp;
    // Taken before the file is opened for writing, as cutting it changes its modification time.
    const bool keepStamp = run.retainDate && platform::getFileStamp(name, stamp);
    FILE* stream = openWithRetry(name, "r+b", platform::Share::DenyWrite);
    if (stream == nullptr) {
        return keepForLater(entry, "picture " + platform::upperCase(name) + " could not be opened");
    }
    const Measured m = measure(stream, gif);
    std::fclose(stream);
    // Done after the close, so that closing the stream cannot put a new time over the restored
    // one.
    if (keepStamp && m.trimmed != 0) platform::setFileStamp(name, stamp);

    entry.imageWidth = m.size.width;
    entry.imageHeight = m.size.height;
    entry.colorBits = m.size.colorBits;
    const std::int64_t colors = pictureColorCount(m.size.colorBits);
    if (level == 1) {
        statusPrint(" Resolution:      %dx%dx%lld\n", m.size.width, m.size.height,
                    static_cast<long long>(colors));
        const Minimums min = minimumsFor(gif);
        if (limitsApply(entry) && min.any() &&
            (m.size.width < min.width || m.size.height < min.height || colors < min.colors)) {
            result = kFailResolution;
        }
        if (online) sendDisplayItem(DisplayItem::Description, result >= 0, "Resolution");
    }
    if (gif) {
        if (level == 1) statusPrint(" GIFLITE'd:       ");
        if (m.giflite) {
            entry.entryFlags |= kEntryGifLite;
            if (level == 1) {
                statusPrint("Yes\n");
                // Assigned without looking at result, so this code replaces a resolution failure
                // found just before.
                if (limitsApply(entry) && !cfg.keepGiflite) result = kFailGifLite;
            }
        } else if (level == 1) {
            statusPrint("No\n");
        }
        if (m.trimFailed) {
            // Only logged: a failed cut does not fail the picture.
            logPrintf("   Bytes after the trailer of %s could not be cut\n",
                      platform::upperCase(name).c_str());
        }
        if (level == 1) {
            statusPrint(" Bytes trimmed:   %lld\n", static_cast<long long>(m.trimmed));
            // The upload is now that much shorter; its list entry says so.
            if (m.trimmed != 0) entry.newSize = platform::fileSize(name);
        }
    }

    if (result == 0) {
        const TesterRun tester = runTester(name, gif);
        if (tester.ran) {
            entry.exitCode = tester.errorlevel;
            // A tester that could not be started has not judged the picture.
            if (tester.errorlevel == -1)
                return keepForLater(
                    entry, "the picture tester " + tester.program + " could not be started");
            if (!tester.passed) result = kFailImage;
            if (online && level == 1)
                sendDisplayItem(DisplayItem::Check, tester.passed, tester.program);
        }
    }

    // Must come before the checks below: it supplies the dup data record and the ageMonths that
    // the age check compares. A picture that has failed is not recorded.
    if (result == 0) recordPicture(name, entry);
    if (result == 0 && level == 1 && cfg.dupCheckMode != 0) {
        // An error of the check itself fails even a privileged upload; duplicates found fail it
        // only where the limits apply.
        if (checkDuplicates(kDupInquire, entry) != 0 ||
            (entry.dupCount > 0 && limitsApply(entry))) {
            result = kFailDuplicate;
        }
        statusPrint(" Duplicate:       %s\n", entry.dupCount > 0 ? "Yes" : "No");
        if (online) {
            sendDisplayItem(DisplayItem::Duplicates, result >= 0,
                            std::to_string(entry.dupPercent) + "%");
        }
    }
    if (result == 0 && level == 1 && cfg.ageCheckMode != pipeline::kAgeNone) {
        statusPrint(" Age:             %d months\n", entry.ageMonths);
        // The limit itself still passes: with a limit of 12 months, 12 is accepted and 13 fails.
        if (limitsApply(entry) && entry.ageMonths > setState().activeAgeLimit) result = kFailAge;
        if (online) sendDisplayItem(DisplayItem::Age, result >= 0, std::to_string(entry.ageMonths));
    }
    return result;
}

}  // namespace

// Any format other than kFormatJpeg is handled as a GIF. The inner 0 for success becomes
// kResultKept here, while failure codes pass through unchanged.
int checkPicture(const std::string& name, int format, FileEntry& entry, int level) {
    const bool gif = format != kFormatJpeg;
    const char* kind = gif ? "GIF" : "JPEG";
    if (runState().online() && level == 1) sendDisplayItem(DisplayItem::Format, true, kind);
    ui::WindowId box = 0;
    if (level > 1) box = openPictureBox(kind, level, name, entry);
    const int result = checkOpened(name, gif, entry, level);
    // The id stays 0 at level 1, where no box was opened. checkOpened has several early returns,
    // so the box is closed here, after all of them.
    if (box != 0) ui::Kit::instance().close(box);
    return result == 0 ? kResultKept : result;
}

// The entry that hooks.h declares for the processing steps; it must give the same results as
// checkPicture.
int checkImage(const std::string& name, int format, FileEntry& entry, int level) {
    return checkPicture(name, format, entry, level);
}

}  // namespace krv
