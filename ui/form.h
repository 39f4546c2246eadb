// Data-entry forms: fields with prompts, input pictures and entry handlers, edited in
// copies that reach their buffers only when the form is kept (F10).
//
// Pictures: one picture character per character of the field: '#' a digit, 'F' a
// file-name character, 'W' a file-name character or the wildcards '*' and '?', '*' and
// '?' any character, 'Y' Y or N, and "<KDR>" one character out of the list. A field
// marked upper case turns typed letters to upper case; Y and list fields always do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/kit.h"

namespace krv::ui {

// What the entry handler of a field makes of it: the bottom line it shows, and which of
// F2/F3 (edit the named file) and F4 (preview the named template) act on it.
enum class EntryKind {
    Plain,      // " F1-Help  F10-Keep  ESC-Abort "
    File,       // F2/F3
    Template,   // F2/F3 and F4
    Operation,  // a field of an operation form: " F1-Help  F10-Go  ESC-Abort "
};

std::string bottomLine(EntryKind kind);

struct FormField {
    std::string prompt;  // may be empty
    int promptRow = 0, promptCol = 0;
    std::string* buffer = nullptr;  // the edited text
    int row = 0, col = 0;
    std::string picture;
    EntryKind entry = EntryKind::Plain;
    std::uint16_t help = 0;
    bool upper = false;
};

// One picture position: a class character or the list of accepted characters.
struct PictureSlot {
    char kind = '*';   // '#', 'F', 'W', '*', '?', 'Y', or '<' for a list
    std::string list;  // the characters of a '<' slot
};

// The slots of a picture; empty when the picture is malformed (an open '<').
std::vector<PictureSlot> parsePicture(const std::string& picture);
// The character as the slot stores it (upper-cased where it must be), or 0 when refused.
char acceptChar(const PictureSlot& slot, int ch, bool upper);

// What the form's key handler sees: the field in hand and its texts.
struct FormKeyEvent {
    int key = 0;
    int field = 0;  // index into the form's fields
    EntryKind entry = EntryKind::Plain;
    std::string textAtEntry;      // the field's text when the cursor entered it, trimmed
    std::string* text = nullptr;  // the field's current edit copy
};

struct Form {
    std::vector<FormField> fields;
    // Sees every key first; true when it took the key (the form then does nothing more
    // with it). A handler that returns false for F10 lets the form be kept.
    std::function<bool(FormKeyEvent&)> keyHandler;
    // F2/F3 on a file or template field, F4 on a template field, with the field's text at
    // entry; only when that text is not empty.
    std::function<void(int key, const std::string& name)> fileKey;
    std::uint8_t promptAttr = 0x1F;
    std::uint8_t fieldAttr = 0x1E;
    std::uint8_t activeAttr = 0x70;
    std::uint8_t bottomAttr = 0x1E;
};

enum class FormResult { Kept, Abandoned };

// Runs the form in the active window (rows and columns inside its border). F1 shows
// the field's help, F10 keeps the form (the copies are written to the buffers, trailing
// blanks removed), Esc abandons it (the buffers are untouched). No key (headless, or
// the keyboard gone) abandons it too. `start` is the field the cursor starts in.
FormResult runForm(const Form& form, int start = 0);

}  // namespace krv::ui
