// The format a level ends in, and the repack that puts it there.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/ads.h"
#include "processor/hooks.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv::pipeline {

namespace {

TargetChoice keep(const TargetInputs& in, int rule) {
    return {kResultKept, in.ext, true, rule};
}
TargetChoice same(const TargetInputs& in, int rule) {
    return {in.format, in.ext, true, rule};
}
// The converted extension comes with the repack itself (Retest does not repack).
TargetChoice convert(const TargetInputs& in, int rule) {
    return {in.primary, in.primaryExt, false, rule};
}
TargetChoice unchanged(const TargetInputs& in, int rule) {
    return {in.format, "", false, rule};
}

std::string slotExt(int slot) {
    if (slot < 0 || slot >= kArchiverSlots) return std::string();
    return config().archiverExt[static_cast<std::size_t>(slot)];
}

std::string withExt(const std::string& dir, const std::string& base, const std::string& ext) {
    return ext.empty() ? dir + base : dir + base + "." + ext;
}

Replaced moveFailed() {
    return errno == ENOSPC || errno == EDQUOT ? Replaced::NoRoom : Replaced::Failed;
}

}  // namespace

// Puts the packed temporary archive in the place of the archive. Both the temporary
// archive and the aside copy of the archive live in the level's own directory; nothing
// is ever moved over a file that is there, and the archive is never given up before its
// replacement is in place.
Replaced replaceArchive(const std::string& temp, const std::string& archive,
                        const std::string& target, const std::string& aside, bool& uploadAside) {
    // The archive's own name (the usual case) needs no resolving to be known as such.
    const bool sameName =
        platform::fileExists(target) &&
        (target == archive || platform::resolvePath(target) == platform::resolvePath(archive));
    if (!sameName) {
        if (platform::renameFile(temp, target) != 0) {
            const Replaced why = moveFailed();
            logPrintf("   Repacked archive could not be renamed to %s (%s); the upload is kept\n",
                      target.c_str(), std::strerror(errno));
            return why;
        }
        if (platform::removeFile(archive) != 0) {
            logPrintf("   Old archive %s could not be deleted\n", archive.c_str());
        }
        return Replaced::Done;
    }
    // Swapped in one step where the file system can: the upload's name always names
    // the old archive or the new one, and the old one is left under the work name.
    if (target == archive && platform::exchangeFiles(temp, archive) == 0) {
        if (platform::removeFile(temp) != 0)
            logPrintf("   Old archive %s could not be deleted\n", temp.c_str());
        return Replaced::Done;
    }
    if (platform::renameFile(archive, aside) != 0) {
        const Replaced why = moveFailed();
        logPrintf("   Archive %s could not be replaced; the upload is kept\n", archive.c_str());
        return why;
    }
    if (platform::renameFile(temp, target) != 0) {
        const Replaced why = moveFailed();
        if (platform::renameFile(aside, archive) != 0) {
            // Say where the upload is, so that the sysop can find it.
            logPrintf("   Repacked archive could not be renamed to %s; the upload is kept as %s\n",
                      target.c_str(), aside.c_str());
            uploadAside = true;
            return Replaced::Failed;
        }
        logPrintf("   Repacked archive could not be renamed to %s; the upload is kept\n",
                  target.c_str());
        return why;
    }
    if (platform::removeFile(aside) != 0) {
        logPrintf("   Old archive %s could not be deleted\n", aside.c_str());
    }
    return Replaced::Done;
}

namespace {

// A packer that failed on a disk without room for what it packs has not judged the
// upload.
bool outOfRoom(const Level& level, const FileEntry& entry) {
    const std::int64_t packed = entry.totalBytes - level.bytesAtStart;
    const std::uint64_t needed =
        static_cast<std::uint64_t>(packed < 0 ? 0 : packed) + kWorkRoomSlack;
    return freeSpace(level.levelDir) < needed;
}

}  // namespace

TargetChoice chooseTarget(const TargetInputs& in) {
    const bool special = in.format == kFormatUnknown;
    const bool exe = in.ext == "EXE";
    if (in.online && in.speed != kSpeedSlow) return keep(in, 1);
    if (!special && in.convertSetting == kConvertAlways) return convert(in, 2);
    if (!in.convertSfx && !special && exe) return keep(in, 3);
    if (!in.convertAvZip && in.secured && in.formatExt == "ZIP") return keep(in, 4);
    if (!in.convertSecuredArj && in.secured && in.formatExt == "ARJ" && !exe) return keep(in, 5);
    if (!in.repackPrimary && in.format == in.primary && in.level == 1 &&
        (in.mode & kModeConvert) == 0) {
        return keep(in, 6);
    }
    if (!in.repackNested && in.level > 1) return keep(in, 7);
    if (!special && in.convertSetting == kConvertNever) return same(in, 8);
    if (!special && !in.convertWithPaths && in.imbeddedPath && in.level == 1) return same(in, 9);
    if (in.level > 1) return in.convertNested ? convert(in, 10) : unchanged(in, 10);
    if (in.convertArchives || special) return convert(in, 11);
    return unchanged(in, 11);
}

TargetInputs targetInputs(const Level& level, const FileEntry& entry) {
    const ConfigRecord& cfg = config();
    TargetInputs in;
    in.online = runState().online();
    in.speed = cfg.onlineTestMode;
    in.mode = runState().runMode;
    in.level = level.number;
    in.format = level.format;
    in.primary = cfg.primaryArchiver;
    in.ext = platform::upperCase(level.ext);
    in.formatExt = platform::upperCase(slotExt(level.format));
    in.primaryExt = slotExt(cfg.primaryArchiver);
    if (level.format >= 0 && level.format < kArchiverSlots) {
        in.convertSetting = cfg.archiverConvert[static_cast<std::size_t>(level.format)];
    }
    in.secured = level.secured;
    in.imbeddedPath = (entry.entryFlags & kEntryImbeddedPath) != 0;
    in.convertSfx = cfg.convertSfx != 0;
    in.convertAvZip = cfg.convertAvZip != 0;
    in.convertSecuredArj = cfg.convertSecuredArj != 0;
    in.repackPrimary = cfg.repackPrimary != 0;
    in.repackNested = cfg.repackNested != 0;
    in.convertNested = cfg.convertNested != 0;
    in.convertWithPaths = cfg.convertWithPaths != 0;
    in.convertArchives = cfg.convertArchives != 0;
    return in;
}

void repackLevel(Level& level, FileEntry& entry, int format) {
    const ConfigRecord& cfg = config();
    if (format < 0 || format >= kArchiverSlots || level.unpackPath.empty()) {
        level.result = kFailPack;
        return;
    }
    if (!guardUnpackDir(level, entry, "packer")) return;
    const auto slot = static_cast<std::size_t>(format);
    insertSysopAd();
    // The new archive is made in the level's own directory, where only this node writes
    // (a packer's own temporary files go beside it), and moved into place when complete.
    const std::string temp = level.levelDir + nodeWorkName() + ".krv";
    const std::string aside = level.levelDir + nodeWorkName() + ".kro";

    const CommandArgs& command = cfg.archiverPackArgs[slot];
    const int expected = cfg.archiverErrorlevel[slot];
    const int errorlevel =
        runCommand(command, temp, expected, cfg.archiverWindow[slot] != 0, " Packing Archive ");
    entry.exitCode = errorlevel;
    const bool failed = errorlevel != expected || !platform::fileExists(temp);
    if (failed && !deferIfNotStarted(level, entry, errorlevel, kFailPack, command, "packer")) {
        if (outOfRoom(level, entry)) {
            deferUpload(level, entry, kFailPack, "no room to repack in " + level.levelDir);
        } else {
            level.result = kFailPack;
        }
    }
    if (runState().online() && level.number == 1) {
        sendDisplayItem(DisplayItem::Pack, level.result >= 0, command.program);
    }
    if (level.result == 0) {
        const std::string ext =
            level.number > 1 && !cfg.convertNested ? level.ext : slotExt(format);
        const std::string target = withExt(level.startDir, level.baseName, ext);
        const Replaced replaced =
            replaceArchive(temp, level.archivePath, target, aside, level.keepLevelDir);
        if (replaced == Replaced::Done) {
            if (level.haveStamp) platform::setFileStamp(target, level.stamp);
            level.producedName = platform::baseName(target);
            if (level.number == 1) entry.newExt = ext;
        } else if (replaced == Replaced::NoRoom) {
            deferUpload(level, entry, kFailPack,
                        "no room to put the repacked archive in " + level.startDir);
        } else {
            level.result = kFailPack;
        }
    }
}

}  // namespace krv::pipeline
