// What every configuration form shares: the conversions between stored values and the
// texts the form edits, and the form's run in its window with the common keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/config.h"
#include "ui/form.h"
#include "ui/kit.h"

namespace krv {

// The letter of `value` in a coded field's codes ("N=0 A=1 W=2"); "" when none has it.
std::string codeLetter(const char* codes, std::int64_t value);
// The value of the letter `text` holds; `other` for a letter (or an empty text) the
// codes do not name.
std::int64_t codeValue(const char* codes, const std::string& text, std::int64_t other);

// Numbers: the decimal text of a value, and the value of a text's leading digits (an
// empty text gives 0).
std::string numberText(std::int64_t value);
std::int64_t textNumber(const std::string& text);

// A heading line of a form (drawn in yellow), rows and columns inside its window.
struct FormHeading {
    int row = 0, col = 0;
    std::string text;
};

// Opens the form's window titled `title`, draws the headings, runs the fields, closes the
// window. true when the form was kept with F10: the first F10 of the run marks the
// configuration changed (status bar "*", save question at the end). The fields' texts
// are written back only then.
bool runEditingForm(const ui::WindowSpec& window, const std::string& title,
                    const std::vector<ui::FormField>& fields,
                    const std::vector<FormHeading>& headings = {});

// The text a configuration form shows for a field of the record (a code without a
// letter shows the letter it is saved as).
std::string formText(const ConfigRecord& cfg, const FieldDef& field);
// Stores the text typed into a field. false, and the record left as it was, when the
// value does not fit the record's field (a size in K beyond 16 bits, a character code
// above 255): a value is never cut to fit.
bool storeFormText(ConfigRecord& cfg, const FieldDef& field, const std::string& text);

// A configuration form: its window and title; its fields are the field table's rows of
// form `letter`.
struct ConfigForm {
    char letter = 0;
    int top = 0, left = 0, bottom = 0, right = 0;
    std::string title;
    std::vector<FormHeading> headings;
};

// What a kept form did to the record, for the form's checks.
struct FormOutcome {
    bool kept = false;
    ConfigRecord before;                   // the record as the form opened
    std::vector<const FieldDef*> refused;  // typed values that did not fit: not stored
    bool wasRefused(const char* name) const;
};

// Shows the record's values in the form's fields and runs it; on F10 stores every field
// back (a size in K that was not edited keeps its exact bytes). Esc stores nothing.
FormOutcome runConfigForm(const ConfigForm& form);

// The checks after F10 report through these: a file or directory that can be found,
// and a command line's redirection (0xE152, unless `mayRedirect`) and word count
// (0xE151: twelve words or more), `which` naming the command in the messages.
bool pathFound(const std::string& path);
void checkCommandLine(const std::string& command, const char* which, bool mayRedirect = false);
// A dot in the last component of a path (a dot in a directory name does not count).
bool namedWithExtension(const std::string& path);
// An errorlevel above what krvcfg accepts (a program returns at most 255) is never met:
// the typed value is reported with 0xE155 and the one from `before` stays.
void keepReachableErrorlevel(ConfigRecord& cfg, const ConfigRecord& before, const char* field,
                             const char* which);

// The number of words at which a command is too long for its template.
inline constexpr int kTooManyWords = 12;

// Opens an operation form's window titled `title` (may be empty), runs its fields
// (entry kind Operation: F10 means Go), closes the window. true on F10, with the
// fields' texts written back; F10 here never marks the configuration changed.
bool runOperationForm(const ui::WindowSpec& window, const std::string& title,
                      const std::vector<ui::FormField>& fields);

// The duplication database operations need internal checking: otherwise message
// 0xE173 is reported and false returned.
bool requireInternalChecking();

// The window of a configuration form.
ui::WindowSpec formWindow(int top, int left, int bottom, int right);

}  // namespace krv
