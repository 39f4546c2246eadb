// Recognising and removing BBS ads, and adding the sysop's own.
#include "processor/ads.h"

#include "common/config.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "platform/dirsearch.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/hooks.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"

namespace krv {

namespace {

// true when the current directory is the unpack directory of the level running now, the
// only place where files of the upload's own copy lie.
bool inUnpackDirectory() {
    const std::vector<pipeline::Level*>& chain = pipeline::levelChain();
    if (chain.empty()) return false;
    const pipeline::Level& level = *chain.back();
    platform::DirectoryId here;
    return !level.fast && level.inTree && platform::directoryId(".", here) &&
           here == level.unpackId;
}

// The name must be that of exactly one file here, as written: the removal takes DOS
// wildcards and ignores case, and neither may take a second file with it.
bool namesOneFile(const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/*?") != std::string::npos) {
        return false;
    }
    const std::vector<platform::DirEntry> found =
        platform::findFiles("", name, platform::kAttrHidden);
    return found.size() == 1 && found.front().name == name;
}

void deleteAd(const std::string& name) {
    const std::string shown = platform::upperCase(name);
    if (!inUnpackDirectory()) {
        logPrintf("   BBS ad %s left in place: it is not in the unpack directory\n", shown.c_str());
        return;
    }
    if (!namesOneFile(name)) {
        logPrintf("   BBS ad %s left in place: its name is not that of one file\n", shown.c_str());
        return;
    }
    platform::setReadOnly(name, false);
    if (platform::removeMatchingEntries("", name, false) != 0) {
        logPrintf("   BBS ad %s could not be deleted\n", shown.c_str());
    }
}

}  // namespace

const AdRecord* findAd(const std::vector<AdRecord>& table, const DupDataRecord& member) {
    for (const AdRecord& ad : table) {
        if (adMatches(ad, member.crc, member.size)) return &ad;
    }
    return nullptr;
}

bool removeIfBbsAd(const DupDataRecord& member, const std::string& diskName) {
    if (findAd(runState().adTable, member) == nullptr) return false;
    if (!diskName.empty()) deleteAd(diskName);
    return true;
}

void insertSysopAd() {
    const ConfigRecord& cfg = config();
    if (cfg.adInsertFile.empty()) return;
    const std::string adName = platform::baseName(cfg.adInsertFile);
    // A file of that name is the upload's own: never written over.
    if (platform::fileExists(adName)) {
        logPrintf("   BBS ad file %s not added: the archive holds a file of that name\n",
                  cfg.adInsertFile.c_str());
    } else if (copyFile(cfg.adInsertFile, adName) != 0) {
        logPrintf("   BBS ad file %s could not be added\n", cfg.adInsertFile.c_str());
    }
}

}  // namespace krv
