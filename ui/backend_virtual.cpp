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
        std::function<int()> source;
        {
            std::lock_guard lock(mutex_);
            if (!keys_.empty()) {
                int key = keys_.front();
                keys_.pop_front();
                return key;
            }
            source = source_;
        }
        // Asked without the lock: the source looks at the screen through the kit.
        if (source) return source();
        return kKeyNone;  // a test that runs out of keys must not hang
    }
    bool keyWaiting() override {
        std::lock_guard lock(mutex_);
        return !keys_.empty();
    }
    void setKeySource(std::function<int()> source) override {
        std::lock_guard lock(mutex_);
        source_ = std::move(source);
    }
    void feedKeys(const std::vector<int>& keys) override {
        std::lock_guard lock(mutex_);
        keys_.insert(keys_.end(), keys.begin(), keys.end());
    }

  private:
    std::mutex mutex_;
    std::deque<int> keys_;
    std::function<int()> source_;
};

}  // namespace

std::unique_ptr<Backend> makeHeadlessBackend() {
    return std::make_unique<HeadlessBackend>();
}
std::unique_ptr<Backend> makeVirtualBackend() {
    return std::make_unique<VirtualBackend>();
}

}  // namespace krv::ui
