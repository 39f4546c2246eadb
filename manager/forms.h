// What every configuration form shares: the conversions between stored values and the
// texts the form edits, and the form's run in its window with the common keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Opens the form's window titled `title`, runs the fields, closes the window. true when
// the form was kept with F10: the first F10 of the run marks the configuration changed
// (status bar "*", save question at the end). The fields' texts are written back only
// then.
bool runEditingForm(const ui::WindowSpec& window, const std::string& title,
                    const std::vector<ui::FormField>& fields);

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
