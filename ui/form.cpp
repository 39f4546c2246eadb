// The form editor.
#include "ui/form.h"

#include <algorithm>
#include <cctype>

#include "ui/help.h"
#include "ui/keys.h"

namespace krv::ui {
namespace {

// Works on single code page 437 bytes, passed as int so that values from 0x80 up stay positive. A
// blank fails the range test, so a blank typed into an 'F' or 'W' slot is refused, and Delete or
// Backspace is the way to clear such a slot.
bool fileNameChar(int ch) {
    if (ch >= 0x80 && ch <= 0xFF) return true;  // code page 437 letters are valid in names
    if (ch < 0x21 || ch > 0x7E) return false;
    // Path separators and the %NAME% of work directories included; what a shell or the
    // original file system gives a meaning of its own is not.
    static const std::string refused = "*?<>|\"+=;,[] ";
    return refused.find(static_cast<char>(ch)) == std::string::npos;
}

// Undoes the padding of the edit copies: only trailing blanks go, so "AB C  " becomes "AB C" and
// an all-blank text becomes empty.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

struct FieldState {
    std::vector<PictureSlot> slots;
    std::string text;  // exactly slots.size() characters, blank padded
    std::string original;
    bool changed = false;
};

// Holds one pass through a form. Typing changes only the copies in states_; the caller's buffers
// are read in the constructor and written in keep().
class FormRun {
  public:
    explicit FormRun(const Form& form) : form_(form), kit_(Kit::instance()) {
        const Rect in = kit_.interior();
        top_ = in.top;
        left_ = in.left;
        for (const FormField& f : form.fields) {
            FieldState s;
            s.slots = parsePicture(f.picture);
            s.original = f.buffer ? *f.buffer : std::string();
            // Cut, then padded, to one character per slot: with four slots "ABCDEF" is edited as
            // "ABCD" and "AB" as "AB" plus two blanks. A field without a buffer starts blank.
            s.text = s.original.substr(0, std::min(s.original.size(), s.slots.size()));
            s.text.resize(s.slots.size(), ' ');
            states_.push_back(std::move(s));
        }
    }

    FormResult run(int start) {
        // Must come first: the clamp of the start field and the wrap-around in moveTo() both need
        // at least one field.
        if (form_.fields.empty()) return FormResult::Abandoned;
        for (std::size_t i = 0; i < form_.fields.size(); ++i) {
            const FormField& f = form_.fields[i];
            if (!f.prompt.empty())
                kit_.putText(top_ + f.promptRow, left_ + f.promptCol, f.prompt, form_.promptAttr);
            drawField(static_cast<int>(i), false);
        }
        enter(std::clamp(start, 0, static_cast<int>(form_.fields.size()) - 1));
        kit_.setCursorVisible(true);
        for (;;) {
            drawField(current_, true);
            kit_.gotoXY(field().row, field().col + pos_);
            const int key = kit_.readKey();
            if (key == kKeyNone) return FormResult::Abandoned;
            // Built afresh for each key, with a pointer straight into the edit copy. The handler
            // runs before the switch, so it can take even Esc and F10.
            FormKeyEvent event{key, current_, field().entry, atEntry_, &state().text};
            if (form_.keyHandler && form_.keyHandler(event)) {
                // The handler may have left the text shorter or longer; drawing and editing index
                // it by slot and rely on the exact length.
                state().text.resize(state().slots.size(), ' ');
                state().changed = true;  // the handler may have written the copy
                continue;
            }
            switch (key) {
                case kKeyEsc:
                    return FormResult::Abandoned;
                case kKeyF10:
                    keep();
                    return FormResult::Kept;
                case kKeyF1:
                    showHelp(field().help);
                    break;
                case kKeyF2:
                case kKeyF3:
                case kKeyF4:
                    fileKey(key);
                    break;
                default:
                    edit(key);
                    break;
            }
        }
    }

  private:
    const FormField& field() const { return form_.fields[static_cast<std::size_t>(current_)]; }
    FieldState& state() { return states_[static_cast<std::size_t>(current_)]; }
    int length() { return static_cast<int>(state().slots.size()); }

    void drawField(int index, bool active) {
        const FormField& f = form_.fields[static_cast<std::size_t>(index)];
        kit_.putText(top_ + f.row, left_ + f.col, states_[static_cast<std::size_t>(index)].text,
                     active ? form_.activeAttr : form_.fieldAttr);
    }

    // The entry handler: the bottom line, and the text F2/F3/F4 will act on.
    void enter(int index) {
        current_ = index;
        pos_ = 0;
        atEntry_ = trimmed(state().text);
        kit_.borderText(bottomLine(field().entry), -1, form_.bottomAttr, true);
    }

    void moveTo(int index) {
        // Repaints the field being left in its normal colour, which has to happen while current_
        // still names it.
        drawField(current_, false);
        const int n = static_cast<int>(form_.fields.size());
        // Wraps both ways. With three fields, Up from field 0 gives -1 % 3 = -1, then 2; Down from
        // field 2 gives 3, then 0. Adding n is needed because % keeps the sign of a negative
        // index.
        enter((index % n + n) % n);
    }

    void fileKey(int key) {
        const EntryKind kind = field().entry;
        const bool editable = kind == EntryKind::File || kind == EntryKind::Template;
        const bool previewable = kind == EntryKind::Template;
        if (key == kKeyF4 ? !previewable : !editable) return;
        // Uses the name the field held on entry, not what has been typed since; a newly typed name
        // counts once the field is entered again.
        if (atEntry_.empty() || !form_.fileKey) return;
        form_.fileKey(key, atEntry_);
    }

    void edit(int key) {
        FieldState& s = state();
        const int n = length();
        switch (key) {
            case kKeyEnter:
            case kKeyTab:
            case kKeyDown:
                moveTo(current_ + 1);
                return;
            case kKeyUp:
                moveTo(current_ - 1);
                return;
            case kKeyLeft:
                if (pos_ > 0) --pos_;
                return;
            case kKeyRight:
                if (pos_ < n - 1) ++pos_;
                return;
            case kKeyHome:
                pos_ = 0;
                return;
            case kKeyEnd:
                // Goes just behind the last non-blank character, but stays inside the field: "AB"
                // in eight slots gives 2, a full field gives 7. The inner max keeps a field
                // without slots at 0.
                pos_ = std::min(static_cast<int>(trimmed(s.text).size()), std::max(n - 1, 0));
                return;
            case kKeyInsert:
                insert_ = !insert_;
                return;
            case kKeyBackspace:
                if (pos_ == 0) return;
                --pos_;
                // Backspace is a step left followed by Delete: at position 3 of "ABCD" it removes
                // the C and leaves "ABD" and a blank, with the cursor on the D.
                [[fallthrough]];
            case kKeyDelete:
                if (n == 0) return;
                s.text.erase(static_cast<std::size_t>(pos_), 1);
                s.text.push_back(' ');
                s.changed = true;
                return;
            default:
                break;
        }
        // Function and cursor keys not handled above lie outside the character range and are
        // dropped without a beep.
        if (key < 0x20 || key > 0xFF || n == 0) return;
        const char ch = acceptChar(s.slots[static_cast<std::size_t>(pos_)], key, field().upper);
        if (ch == 0) {
            kit_.beep(1200, 50);
            return;
        }
        if (insert_) {
            s.text.insert(static_cast<std::size_t>(pos_), 1, ch);
            // Drops what insertion pushed off the end: X inserted at position 1 of "ABCD" gives
            // "AXBC".
            s.text.resize(static_cast<std::size_t>(n));
        } else {
            s.text[static_cast<std::size_t>(pos_)] = ch;
        }
        s.changed = true;
        // In a longer field the cursor stays on the last character, so further typing replaces it
        // in overwrite mode.
        if (pos_ < n - 1) {
            ++pos_;
        } else if (n == 1) {
            // A one-character field (a code, yes/no) goes on to the next field.
            moveTo(current_ + 1);
        }
    }

    void keep() {
        for (std::size_t i = 0; i < form_.fields.size(); ++i) {
            const FieldState& s = states_[i];
            // An untouched field is skipped, so a buffer longer than its picture isn't cut merely
            // because the form was kept.
            if (form_.fields[i].buffer == nullptr || !s.changed) continue;
            *form_.fields[i].buffer = trimmed(s.text);
        }
    }

    const Form& form_;
    Kit& kit_;
    int top_ = 0, left_ = 0;
    std::vector<FieldState> states_;
    int current_ = 0;
    // Cursor offset within the current field, from 0 to length() - 1, or 0 when the field has no
    // slots.
    int pos_ = 0;
    // Belongs to the whole form: the mode survives a move to another field.
    bool insert_ = false;
    std::string atEntry_;
};

}  // namespace

std::string bottomLine(EntryKind kind) {
    switch (kind) {
        case EntryKind::File:
            return " F1-Help  F2/F3-Edit  F10-Keep  ESC-Abort ";
        case EntryKind::Template:
            return " F1-Help  F2/F3-Edit  F4-Preview  F10-Keep  ESC-Abort ";
        case EntryKind::Operation:
            return " F1-Help  F10-Go  ESC-Abort ";
        case EntryKind::Plain:
            break;
    }
    return " F1-Help  F10-Keep  ESC-Abort ";
}

// "#<KDR>F" gives three slots: a digit, one of K, D or R, and a file-name character. An unknown
// character, an open '<' or an empty "<>" rejects the whole picture, and the field then accepts no
// typing.
std::vector<PictureSlot> parsePicture(const std::string& picture) {
    std::vector<PictureSlot> slots;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        PictureSlot slot;
        if (picture[i] == '<') {
            const std::size_t end = picture.find('>', i + 1);
            if (end == std::string::npos || end == i + 1) return {};
            slot.kind = '<';
            slot.list = picture.substr(i + 1, end - i - 1);
            // Leaves i on the '>', which the loop's own increment then steps over.
            i = end;
        } else {
            slot.kind = picture[i];
            if (std::string("#FW*?Y").find(slot.kind) == std::string::npos) return {};
        }
        slots.push_back(std::move(slot));
    }
    return slots;
}

char acceptChar(const PictureSlot& slot, int ch, bool upper) {
    if (ch < 0x20 || ch > 0xFF) return 0;
    // Limited to ASCII, so code page 437 letters keep their case.
    const bool letter = ch < 0x80 && std::isalpha(ch);
    const int up = letter ? std::toupper(ch) : ch;
    switch (slot.kind) {
        case '#':
            return ch >= '0' && ch <= '9' ? static_cast<char>(ch) : 0;
        case 'Y':
            return up == 'Y' || up == 'N' ? static_cast<char>(up) : 0;
        case '<':
            for (char c : slot.list) {
                if (c == ch || (letter && std::toupper(static_cast<unsigned char>(c)) == up))
                    return c;
            }
            return 0;
        case 'W':
            if (ch == '*' || ch == '?') return static_cast<char>(ch);
            [[fallthrough]];
        case 'F':
            if (!fileNameChar(ch)) return 0;
            break;
        default:
            break;
    }
    return static_cast<char>(upper ? up : ch);
}

FormResult runForm(const Form& form, int start) {
    return FormRun(form).run(start);
}

}  // namespace krv::ui
