// Helpers of the configuration tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "ui/msgfile.h"

namespace krv {

// The message file of the source tree, loaded for the default texts.
inline void loadSourceMessages() {
    ui::loadMessageFile(std::string(KRV_SOURCE_DIR) + "/resources/KRVSM.HLP");
}

// A temporary directory with a path short enough to serve as the home directory of
// the defaults (at most 18 characters), removed on destruction.
class ShortHome {
  public:
    ShortHome() {
        char name[] = "/tmp/kc.XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        path_ = std::string(name) + "/";
        loadSourceMessages();
    }
    ~ShortHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ShortHome(const ShortHome&) = delete;
    ShortHome& operator=(const ShortHome&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace krv
