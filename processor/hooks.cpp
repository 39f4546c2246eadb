// Neutral behaviour of the features whose modules are not part of the build yet. Each
// function here is replaced by its feature's own module when that arrives.
#include "processor/hooks.h"

#include <cstdio>

#include "common/config.h"
#include "common/fileutil.h"
#include "processor/images.h"
#include "processor/setstate.h"

namespace krv {

int extractUserDescriptions(std::vector<FileEntry>&) { return 0; }

// Without the description module a file gets the temporary line only, when the
// configuration asks for one: main line prefix + "Description not available".
int buildDescription(std::vector<std::string>& lines, FileEntry& entry) {
    lines.clear();
    if (!config().insertNoDescLine) return 0;
    char prefix[64];
    std::string fullName = entry.name + "." + entry.newExt;
    std::snprintf(prefix, sizeof prefix, "%-12s %8ld  %8s  ", fullName.c_str(),
                  static_cast<long>(entry.newSize), dateState().runDate.c_str());
    lines.push_back(std::string(prefix) + "Description not available\n");
    // A passed picture tested in full gets its information line.
    const int speed = config().onlineTestMode;
    if (entry.format > 10 && entry.passed() && entry.result != kResultNeverProcess &&
        (speed == kSpeedNone || speed == kSpeedSlow)) {
        const int indent = config().secondaryIndent > 0 ? config().secondaryIndent : 1;
        const std::string secondary =
            std::string(static_cast<std::size_t>(indent - 1), ' ') + config().secondaryMarker + " ";
        for (const std::string& line : pictureInfoLines(entry, secondary)) lines.push_back(line);
    }
    return 0;
}

int commentArchive(FileEntry&, const std::vector<std::string>&) { return -99; }
int updateDownloadTxt(const std::vector<FileEntry>&) { return 0; }
void insertMessages(const std::vector<FileEntry>&, const std::vector<std::string>&) {}
int preVerify(FileEntry&) { return kFailUnknown; }
int prepareRemoteDisplay() { return 0; }
void sendDisplayItem(DisplayItem, bool, const std::string&) {}

}  // namespace krv
