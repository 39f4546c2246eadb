// Pick and tag lists.
#include "ui/picklist.h"

#include <algorithm>

#include "ui/help.h"
#include "ui/keys.h"
#include "ui/kit_state.h"

namespace krv::ui {
namespace {

// One list on the screen: the bar, the first entry shown, and the tags.
class ListWindow {
  public:
    // Keeps references to the spec and entries and a pointer to the tags, so all must outlive the
    // list. Through the pointer, draw sees each change tagList makes to its marks.
    ListWindow(const ListSpec& spec, const std::vector<std::string>& entries,
               const std::vector<bool>* tags)
        : spec_(spec), entries_(entries), tags_(tags) {}
    // Gives back the window and the cursor on every way out of pickList and tagList, also when
    // open failed.
    ~ListWindow() {
        if (window_ != 0) Kit::instance().close(window_);
        Kit::instance().setCursorVisible(true);
    }

    bool open() {
        Kit& kit = Kit::instance();
        window_ = kit.open(spec_.window);
        if (window_ == 0) return false;
        if (!spec_.title.empty()) kit.borderText(spec_.title, -1, spec_.titleAttr);
        if (!spec_.bottom.empty()) kit.borderText(spec_.bottom, -1, spec_.titleAttr, true);
        kit.setCursorVisible(false);
        return true;
    }

    int count() const { return static_cast<int>(entries_.size()); }
    int height() const {
        const Rect in = interiorOf(spec_.window);
        return in.bottom - in.top + 1;
    }

    void moveTo(int index) {
        // Needs at least one entry, as clamp with an upper bound of -1 is undefined; both callers
        // return early on an empty list.
        bar_ = std::clamp(index, 0, count() - 1);
        if (bar_ < first_) first_ = bar_;
        // Scrolls just far enough to show the bar on the last row: with 10 rows and first_ at 0,
        // moving to 12 gives first_ = 12 - 10 + 1 = 3.
        if (bar_ >= first_ + height()) first_ = bar_ - height() + 1;
    }
    int bar() const { return bar_; }

    // Moves the bar for the cursor keys; false when the key is not one of them.
    bool navigate(int key) {
        switch (key) {
            case kKeyUp:
                moveTo(bar_ - 1);
                return true;
            case kKeyDown:
                moveTo(bar_ + 1);
                return true;
            case kKeyPgUp:
                // Moving too far is harmless, since moveTo stops at the first or last entry.
                moveTo(bar_ - height());
                return true;
            case kKeyPgDn:
                moveTo(bar_ + height());
                return true;
            case kKeyHome:
                moveTo(0);
                return true;
            case kKeyEnd:
                moveTo(count() - 1);
                return true;
            default:
                return false;
        }
    }

    void draw() {
        Kit& kit = Kit::instance();
        const Rect in = interiorOf(spec_.window);
        const int width = in.right - in.left + 1;
        for (int r = 0; r < height(); ++r) {
            const int i = first_ + r;
            std::string line;
            std::uint8_t attr = spec_.window.textAttr;
            if (i < count()) {
                line = entries_[static_cast<std::size_t>(i)];
                const bool tagged = tags_ && (*tags_)[static_cast<std::size_t>(i)];
                // The mark replaces only a blank first column, so it hides no text; line is a copy
                // and the caller's entry stays as it was.
                if (tagged && !line.empty() && line[0] == ' ')
                    line[0] = static_cast<char>(kTagMark);
                if (tagged) attr = spec_.tagAttr;
                // Set last, so the bar's colour wins over the tag's; a tagged entry under the bar
                // can still be told by its mark.
                if (i == bar_) attr = spec_.barAttr;
            }
            // Pads or cuts to the full width. Rows past the last entry are written as blanks,
            // which wipes what stood there.
            line.resize(static_cast<std::size_t>(width), ' ');
            kit.putText(in.top + r, in.left, line, attr);
        }
        kit.gotoXY(bar_ - first_, 0);
    }

  private:
    const ListSpec& spec_;
    const std::vector<std::string>& entries_;
    const std::vector<bool>* tags_;
    WindowId window_ = 0;
    int bar_ = 0;
    int first_ = 0;
};

}  // namespace

int pickList(const ListSpec& spec, const std::vector<std::string>& entries, int start) {
    if (entries.empty()) return kListAbandoned;
    ListWindow list(spec, entries, nullptr);
    if (!list.open()) return kListAbandoned;
    // Must follow the check for an empty list; a start outside the entries is pulled to the
    // nearest one.
    list.moveTo(start);
    Kit& kit = Kit::instance();
    for (;;) {
        list.draw();
        const int key = kit.readKey();
        if (key == kKeyNone || key == kKeyEsc) return kListAbandoned;
        if (key == kKeyEnter) return list.bar();
        if (key == kKeyF1) {
            showHelp(spec.help);
            continue;
        }
        // Keys that navigate does not know change nothing, and the loop just draws again.
        list.navigate(key);
    }
}

bool tagList(const ListSpec& spec, const std::vector<std::string>& entries,
             std::vector<bool>& tags) {
    if (entries.empty()) return false;
    // Works on a copy, so that leaving with Esc keeps the caller's tags untouched; only Enter
    // writes them back.
    std::vector<bool> marks = tags;
    // draw and the space key index the marks by entry, so there must be one per entry: missing
    // flags start untagged and surplus ones are dropped.
    marks.resize(entries.size(), false);
    ListWindow list(spec, entries, &marks);
    if (!list.open()) return false;
    Kit& kit = Kit::instance();
    for (;;) {
        list.draw();
        const int key = kit.readKey();
        if (key == kKeyNone || key == kKeyEsc) return false;
        if (key == kKeyEnter) {
            tags = marks;
            return true;
        }
        if (key == ' ') {
            const auto at = static_cast<std::size_t>(list.bar());
            marks[at] = !marks[at];
            // Moving on lets repeated spaces tag a run of entries; on the last entry the bar
            // stays, and another space undoes the tag.
            list.moveTo(list.bar() + 1);
            continue;
        }
        if (key == kKeyF1) {
            showHelp(spec.help);
            continue;
        }
        list.navigate(key);
    }
}

}  // namespace krv::ui
