// The frame of the tests that run krv2 headless over real upload directories: a short
// test directory with a copy of krv2 (and so a process data file of its own), a
// configuration made with krvcfg, one upload set, archives packed by the real archivers,
// and what the run leaves behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace krv::test {

inline std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The index of an empty compiled duplication database: every group starts at 4.
inline std::string emptyIndex() {
    std::string bytes = "DB02";
    for (int i = 0; i < 257; ++i) bytes += std::string("\x04\0\0\0", 4);
    return bytes + std::string(8, '\0');
}

class Krv2Fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = shortBoardDir("kp");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krv2"});
        cfg = dir + "KRV.CFG";
        pdt = dir + "BIN/KRV.PDT";
        for (const char* sub : {"UP", "DEST", "FAIL", "LISTS", "STAGE"})
            std::filesystem::create_directory(dir + sub);
        for (const char* list : {"LISTS/UP.BBS", "LISTS/DEST.BBS", "LISTS/FAIL.BBS"})
            writeFile(dir + list, "");
        ASSERT_EQ(krvcfg({"init", dir}).exitCode, 0);
        set({"logFile=" + dir + "KRV.LOG", "dupCheckMode=0", "removeAds=0", "ageCheckMode=0",
             "verboseLog=1", "errorDisposition=1", "dupIndex=" + dir + "DB.IDX",
             "dupDatabase=" + dir + "DB.DB"});
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    RunResult krvcfg(std::vector<std::string> args) {
        RunResult r = runKrvcfg(cfg, std::move(args), dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    }
    void set(std::vector<std::string> settings) {
        settings.insert(settings.begin(), "set");
        krvcfg(settings);
    }
    // The usual set: uploads in UP, passed files to DEST, failed ones stay (or go to FAIL).
    void addSet(bool withFailDir = false) {
        std::vector<std::string> keys = {"dirset",
                                         "add",
                                         "sourceDir=" + dir + "UP/",
                                         "sourceList=" + dir + "LISTS/UP.BBS",
                                         "destDir=" + dir + "DEST/",
                                         "destList=" + dir + "LISTS/DEST.BBS"};
        if (withFailDir) {
            keys.push_back("failDir=" + dir + "FAIL/");
            keys.push_back("failList=" + dir + "LISTS/FAIL.BBS");
        }
        krvcfg(keys);
    }

    RunResult krv2(const std::string& mode, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {dir + "BIN/krv2", "-C" + cfg, mode, "-T0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args, dir, {"KRV_SCREEN=none"});
    }

    void sh(const std::string& command) {
        RunResult r = runProgram({"sh", "-c", command}, dir);
        ASSERT_EQ(r.exitCode, 0) << command << r.err;
    }
    // Members written into STAGE (dated `date` when given) and packed by `packer` into
    // `target` (relative to the test directory).
    void pack(const std::string& packer, const std::string& target,
              const std::map<std::string, std::string>& members, const std::string& date = "") {
        std::filesystem::remove_all(dir + "STAGE");
        std::filesystem::create_directory(dir + "STAGE");
        std::string names;
        for (const auto& [name, text] : members) {
            writeFile(dir + "STAGE/" + name, text);
            if (!date.empty()) sh("touch -d " + date + " STAGE/" + name);
            names += " " + name;
        }
        sh("cd STAGE && " + packer + " ../" + target + names + " >/dev/null");
    }
    std::map<std::string, std::string> someMembers(const std::string& seed) {
        return {{"readme.txt", "Read me first " + seed + "\n"},
                {"prog.exe", "MZ program bytes " + seed},
                {"data.dat", std::string(300, 'd') + seed}};
    }

    std::string log() { return readFile(dir + "KRV.LOG"); }
    std::vector<std::string> filesIn(const std::string& sub) { return test::filesIn(dir + sub); }
    std::string listing(const std::string& archive) {
        RunResult r = runProgram({"unzip", "-Z1", dir + archive});
        return r.out;
    }
    // No unpack directory, temporary archive or work file is left anywhere.
    void expectNoWorkLeft() { test::expectNoWorkLeft(dir, true); }

    std::string dir;
    std::string cfg;
    std::string pdt;
};

}  // namespace krv::test
