// The format a level ends in, and the repack that puts it there.
#include <cstdio>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "platform/path.h"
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

// Puts the packed temporary archive in the place of the upload. The upload is never
// given up before its replacement is in place.
bool replaceArchive(const std::string& temp, const std::string& archive, const std::string& target,
                    const std::string& dir, const std::string& base) {
    const bool sameName = platform::fileExists(target) &&
                          platform::resolvePath(target) == platform::resolvePath(archive);
    if (!sameName) {
        if (platform::renameFile(temp, target) != 0) {
            logPrintf("   Repacked archive could not be renamed to %s; the upload is kept\n",
                      target.c_str());
            return false;
        }
        if (platform::removeFile(archive) != 0) {
            logPrintf("   Old archive %s could not be deleted\n", archive.c_str());
        }
        return true;
    }
    const std::string aside = dir + base + ".kro";
    if (platform::renameFile(archive, aside) != 0) {
        logPrintf("   Archive %s could not be replaced; the upload is kept\n", archive.c_str());
        return false;
    }
    if (platform::renameFile(temp, target) != 0) {
        if (platform::renameFile(aside, archive) != 0) {
            // Say where the upload is, so that the sysop can find it.
            logPrintf("   Repacked archive could not be renamed to %s; the upload is kept as %s\n",
                      target.c_str(), aside.c_str());
            return false;
        }
        logPrintf("   Repacked archive could not be renamed to %s; the upload is kept\n",
                  target.c_str());
        return false;
    }
    if (platform::removeFile(aside) != 0) {
        logPrintf("   Old archive %s could not be deleted\n", aside.c_str());
    }
    return true;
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
    const auto slot = static_cast<std::size_t>(format);
    if (!cfg.adInsertFile.empty() &&
        copyFile(cfg.adInsertFile, platform::baseName(cfg.adInsertFile)) != 0) {
        logPrintf("   BBS ad file %s could not be added\n", cfg.adInsertFile.c_str());
    }
    const std::string dir = level.useWorkDir ? level.returnDir : level.parentDir;
    const std::string temp = dir + level.baseName + ".krv";
    // A temporary archive left by an earlier run would be added to, not replaced.
    if (platform::fileExists(temp)) platform::removeFile(temp);

    const CommandArgs& command = cfg.archiverPackArgs[slot];
    const int expected = cfg.archiverErrorlevel[slot];
    const int errorlevel =
        runCommand(command, temp, expected, cfg.archiverWindow[slot] != 0, " Packing Archive ");
    entry.exitCode = errorlevel;
    if (errorlevel != expected || !platform::fileExists(temp)) level.result = kFailPack;
    if (runState().online() && level.number == 1) {
        sendDisplayItem(DisplayItem::Pack, level.result >= 0, command.program);
    }
    if (level.result == 0) {
        const std::string ext =
            level.number > 1 && !cfg.convertNested ? level.ext : slotExt(format);
        const std::string target = withExt(dir, level.baseName, ext);
        if (replaceArchive(temp, level.archivePath, target, dir, level.baseName)) {
            if (level.haveStamp) platform::setFileStamp(target, level.stamp);
            level.producedName = platform::baseName(target);
            if (level.number == 1) entry.newExt = ext;
        } else {
            level.result = kFailPack;
        }
    }
    if (platform::fileExists(temp)) platform::removeFile(temp);
}

}  // namespace krv::pipeline
