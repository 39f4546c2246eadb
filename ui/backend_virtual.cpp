// The backends that draw nothing: headless (batch runs, pipes) and virtual (tests
// read the cells and queue keys).
#include <deque>
#include <mutex>

#include "ui/backend.h"
#include "ui/keys.h"

namespace krv::ui {
namespace {

class HeadlessBackend : public Backend {
  public:
    bool headless() const override { return true; }
    int readKey() override { return kKeyNone; }
    bool keyWaiting() override { return false; }
};

class VirtualBackend : public Backend {
  public:
    bool isVirtual() const override { return true; }
    int readKey() override {
        std::lock_guard lock(mutex_);
        if (keys_.empty()) return kKeyNone;  // a test that runs out of keys must not hang
        int key = keys_.front();
        keys_.pop_front();
        return key;
    }
    bool keyWaiting() override {
        std::lock_guard lock(mutex_);
        return !keys_.empty();
    }
    void feedKeys(const std::vector<int>& keys) override {
        std::lock_guard lock(mutex_);
        keys_.insert(keys_.end(), keys.begin(), keys.end());
    }

  private:
    std::mutex mutex_;
    std::deque<int> keys_;
};

}  // namespace

std::unique_ptr<Backend> makeHeadlessBackend() {
    return std::make_unique<HeadlessBackend>();
}
std::unique_ptr<Backend> makeVirtualBackend() {
    return std::make_unique<VirtualBackend>();
}

}  // namespace krv::ui
