// A small installation for pipeline runs: a source directory the upload lies in, an
// archive work directory, a data work directory, ARJ in slot 0 and ZIP (primary) in
// slot 1 with the real archivers, Batch mode on node 1.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "processor/fileentry.h"
#include "processor/pipeline.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv::test {

inline std::uint16_t dosDate(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Every path below `root`, relative, sorted (directories end in '/').
inline std::vector<std::string> treeOf(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        std::string rel = std::filesystem::relative(item.path(), root).string();
        if (item.is_directory()) rel += "/";
        names.push_back(rel);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a shell line in `dir`; true on exit status 0.
inline bool shell(const std::string& dir, const std::string& line) {
    return runProgram({"/bin/sh", "-c", line}, dir).exitCode == 0;
}

class PipelineRun : public ::testing::Test {
  public:
    TempDir tmp;
    std::string src, work, data, before;

    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Headless);
        reportState().quietMode = true;
        reportState().pauseTicks = 0;
        reportState().debugLevel = 0;
        src = tmp / "src/";
        work = tmp / "work/";
        data = tmp / "data/";
        std::filesystem::create_directories(src);
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(data + "$DIZ0001");
        configure();
        before = platform::currentDirectory();
        ASSERT_EQ(chdir(src.c_str()), 0);
    }

    // The installation's settings and run state, as at the start of each test.
    void configure() {
        ConfigRecord& cfg = config();
        cfg = ConfigRecord{};
        cfg.archiveWorkDir = work;
        cfg.dataWorkDir = data;
        cfg.archiverCount = 2;
        cfg.primaryArchiver = 1;
        cfg.archiverExt[0] = "ARJ";
        cfg.archiverPack[0] = "arj a -y -r @ARC@";
        cfg.archiverUnpack[0] = "arj x -y @ARC@";
        cfg.archiverTest[0] = "arj t -y @ARC@";
        cfg.archiverExt[1] = "ZIP";
        cfg.archiverPack[1] = "zip -q -r @ARC@ .";
        cfg.archiverUnpack[1] = "unzip -o -qq @ARC@";
        cfg.archiverTest[1] = "unzip -t -qq @ARC@";
        for (int i = 0; i < 2; ++i) {
            cfg.archiverKnown[static_cast<std::size_t>(i)] = 1;
            cfg.archiverWindow[static_cast<std::size_t>(i)] = 1;
        }
        cfg.repackPrimary = 1;
        cfg.convertArchives = 1;
        cfg.convertSfx = 1;
        cfg.nestedArchives = 1;
        cfg.nestedDirs = 1;
        tokenizeCommands(cfg);

        runState() = RunState{};
        runState().runMode = kModeBatch;
        runState().workNode = 1;
        setState() = SetState{};
        setRunDate(2026, 12, 22, 12, 0, 0);
    }

    void TearDown() override {
        if (setState().dupDataFile != nullptr) fclose(setState().dupDataFile);
        if (runState().dupStream != nullptr) fclose(runState().dupStream);
        setState() = SetState{};
        runState() = RunState{};
        config() = ConfigRecord{};
        ASSERT_EQ(chdir(before.c_str()), 0);
    }

    // Changes a setting and rebuilds the commands.
    void setCommand(std::string& field, const std::string& text) {
        field = text;
        tokenizeCommands(config());
    }

    // Files written to src/stage/ and packed by `packLine` (run there) into the upload
    // `name` in src/; an earlier upload of that name is replaced.
    void makeUpload(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& packLine) {
        std::filesystem::remove(src + name);
        const std::string stage = src + "stage/";
        std::filesystem::remove_all(stage);
        std::filesystem::create_directories(stage);
        for (const auto& [path, text] : files) {
            std::filesystem::create_directories(std::filesystem::path(stage + path).parent_path());
            writeFile(stage + path, text);
        }
        ASSERT_TRUE(shell(stage, packLine)) << packLine;
        std::filesystem::remove_all(stage);
    }

    FileEntry entryFor(const std::string& fullName) {
        FileEntry entry;
        entry.name = fullName;
        const std::size_t dot = fullName.find('.');
        entry.oldExt = dot == std::string::npos ? "" : fullName.substr(dot + 1, 3);
        entry.newExt = entry.oldExt;
        entry.format = 0;
        const std::int64_t size = platform::fileSize(src + fullName);
        entry.originalSize = entry.newSize = static_cast<std::int32_t>(size < 0 ? 0 : size);
        return entry;
    }

    // The upload's own file names listed by an archiver, in the source directory.
    std::string listing(const std::string& line) {
        return runProgram({"/bin/sh", "-c", line}, src).out;
    }

    // Nothing of the pipeline's work is left anywhere.
    void expectNoWorkLeft() {
        EXPECT_EQ(treeOf(work), std::vector<std::string>{});
        for (const std::string& name : treeOf(src)) {
            EXPECT_EQ(name.find('$'), std::string::npos) << name;
            EXPECT_EQ(name.find(".krv"), std::string::npos) << name;
            EXPECT_EQ(name.find(".kro"), std::string::npos) << name;
        }
        EXPECT_EQ(platform::currentDirectory(), src);
    }
};

}  // namespace krv::test
