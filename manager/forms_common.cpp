// The configuration forms' shared conversions and keys.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager/preview.h"
#include "manager/shell.h"
#include "manager/startup.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "ui/keys.h"

namespace krv {

namespace {

// These two attributes are shared by the windows of configuration forms, and the border one also
// colours the titles of operation forms.
constexpr std::uint8_t kFormAttr = 0x1F;
constexpr std::uint8_t kFormBorderAttr = 0x1E;
constexpr int kShadowAttr = 0x08;
constexpr std::uint8_t kHeadingAttr = 0x1E;         // yellow on the form's blue
// The limit itself is kTooManyWords in forms.h: 11 words pass and 12 are reported, so this text
// has to change together with that constant.
constexpr std::uint16_t kMsgTooManyWords = 0xE151;  // "s": which command
constexpr const char* kMsgTooManyWordsText = "The %s command has more than 11 words";
constexpr std::uint16_t kMsgRedirected = 0xE152;  // "s": which command
constexpr const char* kMsgRedirectedText = "The %s command must not redirect its output ('>')";
constexpr std::uint16_t kMsgNotInternal = 0xE173;
constexpr const char* kMsgNotInternalText =
    "Duplication checking must be set to Internal for this operation";
constexpr std::uint8_t kDupCheckInternal = 1;
constexpr std::uint16_t kMsgErrorlevelRange = 0xE155;  // "dsd": typed, which, kept
constexpr const char* kMsgErrorlevelRangeText =
    "Errorlevel %d can never be returned (at most 255); the %s keeps errorlevel %d";

}  // namespace

// Splits the codes at blanks and takes the first pair whose number matches: with "N=0 A=1 W=2", 1
// gives "A" and 7 gives "". Null codes behave like an empty list. A number must follow each "X=",
// since std::stoll throws when it finds none.
std::string codeLetter(const char* codes, std::int64_t value) {
    std::istringstream in(codes ? codes : "");
    for (std::string pair; in >> pair;) {
        const std::size_t eq = pair.find('=');
        if (eq == 1 && std::stoll(pair.substr(2)) == value) return pair.substr(0, 1);
    }
    return "";
}

// Only the first character of the text counts, and it is raised to upper case first: with "N=0 A=1
// W=2", both "w" and "Wide" give 2. The letters in the codes must therefore be capitals to be
// matched.
std::int64_t codeValue(const char* codes, const std::string& text, std::int64_t other) {
    if (text.empty()) return other;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    std::istringstream in(codes ? codes : "");
    for (std::string pair; in >> pair;) {
        if (pair.size() > 2 && pair[1] == '=' && pair[0] == letter)
            return std::stoll(pair.substr(2));
    }
    return other;
}

std::string numberText(std::int64_t value) {
    return std::to_string(value);
}

// Reading stops at the first character that is not a digit, so "12K" gives 12, and "-" or "abc"
// gives 0 without any error.
std::int64_t textNumber(const std::string& text) {
    std::int64_t value = 0;
    // A stored negative value is shown with its sign and comes back as it was.
    const bool negative = !text.empty() && text[0] == '-';
    for (std::size_t i = negative ? 1 : 0;
         i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Tested before the multiplication, which bounds the result at 1000000009 however many
        // digits are typed. That stays far from overflowing 64 bits, even after storeFormText
        // multiplies a size by 1024.
        if (value > 100000000) break;  // no field holds that many digits
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

namespace {

constexpr std::int64_t kKilo = 1024;

// Whether a value can be stored in the field's bytes without being cut.
bool fitsField(const FieldDef& field, std::int64_t value) {
    // Works on the full 64-bit value, before setFieldNumber narrows it. The signed and unsigned
    // 16-bit kinds differ: 40000 fits U16 but not W16, and -1 fits W16 but not U16.
    switch (field.kind) {
        case FieldKind::Byte:
        case FieldKind::Flag:
        case FieldKind::Char:
            return value >= 0 && value <= 0xFF;
        case FieldKind::W16:
            return value >= INT16_MIN && value <= INT16_MAX;
        case FieldKind::U16:
            return value >= 0 && value <= UINT16_MAX;
        case FieldKind::D32:
            return value >= INT32_MIN && value <= INT32_MAX;
        // The kinds not listed hold no number, so a numeric conversion set on such a field is
        // refused instead of written.
        default:
            return false;
    }
}

// Date orders: 0 month-day-year, 1 day-month-year, 2 year-month-day.
constexpr std::uint8_t kDayFirst = 1;
constexpr std::uint8_t kYearFirst = 2;
constexpr char kDefaultDateSeparator = '-';
constexpr char kDefaultTimeSeparator = ':';

// An order other than 1 or 2 shows as month first. A separator of 0 ends the text early, leaving
// just "MM", "DD" or "YY"; storeFormText then finds fewer than three characters and puts the
// default '-' in its place.
std::string dateFormatText(const ConfigRecord& cfg) {
    const char* pattern = cfg.dateOrder == kDayFirst    ? "DD%cMM%cYY"
                          : cfg.dateOrder == kYearFirst ? "YY%cMM%cDD"
                                                        : "MM%cDD%cYY";
    char text[16];
    std::snprintf(text, sizeof text, pattern, cfg.dateSeparator, cfg.dateSeparator);
    return text;
}

}  // namespace

// Turns the stored value into text according to the field's conversion; storeFormText is the way
// back, and a new conversion needs a case in both. String and reserved fields have no number to
// read, so their value is taken as 0.
std::string formText(const ConfigRecord& cfg, const FieldDef& field) {
    const std::int64_t value = field.kind == FieldKind::Str || field.kind == FieldKind::Reserved
                                   ? 0
                                   : fieldNumber(cfg, field);
    switch (field.place.conversion) {
        case FormConversion::Text:
            return fieldText(cfg, field);
        case FormConversion::Code: {
            // A flag is set by any value but 0.
            const std::int64_t code = field.kind == FieldKind::Flag && value != 0 ? 1 : value;
            const std::string letter = codeLetter(field.codes, code);
            // A stored value without a letter shows the letter of the field's fallback value. If
            // the form is then kept, codeValue turns that letter into its number, so the record
            // changes to the fallback even though nothing was typed.
            return letter.empty() ? codeLetter(field.codes, field.place.other) : letter;
        }
        case FormConversion::Number:
        case FormConversion::CharCode:
            return numberText(value);
        // The division drops the remainder: 1536 bytes show as 1. Storing that text again would
        // give 1024, which is why runConfigForm passes over a size whose text did not change.
        case FormConversion::Kilo:
            return numberText(value / kKilo);
        case FormConversion::DateFormat:
            return dateFormatText(cfg);
        case FormConversion::TimeFormat: {
            char text[16];
            std::snprintf(text, sizeof text, "HH%cMM%cSS", cfg.timeSeparator, cfg.timeSeparator);
            return text;
        }
        case FormConversion::None:
            break;
    }
    return "";
}

// Text, date and time conversions write to the record and return at once. The numeric ones only
// compute a value and meet at the range check below the switch, so a refusal always comes before
// anything is written.
bool storeFormText(ConfigRecord& cfg, const FieldDef& field, const std::string& text) {
    std::int64_t value = 0;
    switch (field.place.conversion) {
        case FormConversion::Text:
            // The text has to be shorter than the field: a width of 13 takes at most 12
            // characters. A longer one is refused whole.
            if (text.size() >= static_cast<std::size_t>(field.width)) return false;
            setFieldText(cfg, field, 0, text);
            return true;
        case FormConversion::Code:
            value = codeValue(field.codes, text, field.place.other);
            break;
        case FormConversion::Number:
            value = textNumber(text);
            break;
        case FormConversion::Kilo:
            value = textNumber(text) * kKilo;
            break;
        case FormConversion::CharCode:
            value = textNumber(text);
            break;
        case FormConversion::DateFormat:
            // Only the first and third characters are read: "DD/MM/YY" gives order 1 and separator
            // '/'. Any other first letter, or an empty text, gives month first. The text is never
            // refused, so this case always returns true.
            cfg.dateOrder = text.empty()     ? 0
                            : text[0] == 'D' ? kDayFirst
                            : text[0] == 'Y' ? kYearFirst
                                             : 0;
            cfg.dateSeparator = text.size() < 3 ? kDefaultDateSeparator : text[2];
            return true;
        case FormConversion::TimeFormat:
            cfg.timeSeparator = text.size() < 3 ? kDefaultTimeSeparator : text[2];
            return true;
        case FormConversion::None:
            return false;
    }
    // For example, 63 typed as a size in K gives 64512 and fits a U16 field, while 64 gives 65536
    // and is refused.
    if (!fitsField(field, value)) return false;
    setFieldNumber(cfg, field, 0, value);
    return true;
}

// Compares the characters of the names, not the pointers, so a caller may pass a literal. The list
// is filled by runConfigForm and is empty after Esc.
bool FormOutcome::wasRefused(const char* name) const {
    for (const FieldDef* field : refused)
        if (std::string(field->name) == name) return true;
    return false;
}

// Converts every row of the form to text, lets the user edit the copies, and converts them back
// only when the form was kept. The checks that the form's own function makes afterwards therefore
// see the new values in the record and the old ones in the outcome.
FormOutcome runConfigForm(const ConfigForm& form) {
    ConfigRecord& cfg = config();
    FormOutcome outcome;
    // A full copy taken before any store, so that keepReachableErrorlevel can put back a value
    // overwritten further down.
    outcome.before = cfg;
    const std::vector<const FieldDef*> rows = formFields(form.letter);
    std::vector<std::string> shown, texts;
    for (const FieldDef* row : rows) shown.push_back(formText(cfg, *row));
    // The second list is the one being edited; the first stays as displayed so that an untouched
    // size can be recognised.
    texts = shown;
    std::vector<ui::FormField> fields;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FormPlace& at = rows[i]->place;
        const ui::EntryKind entry = at.entry == FormEntry::File       ? ui::EntryKind::File
                                    : at.entry == FormEntry::Template ? ui::EntryKind::Template
                                                                      : ui::EntryKind::Plain;
        // The form writes through these addresses. The list of texts already has its final size
        // here and must not grow or shrink until the form has ended, or the pointers would dangle.
        fields.push_back({at.showPrompt ? rows[i]->prompt : "", at.promptRow, at.promptCol,
                          &texts[i], at.row, at.col, at.picture, entry, at.help, at.upper});
    }
    outcome.kept = runEditingForm(formWindow(form.top, form.left, form.bottom, form.right),
                                  form.title, fields, form.headings);
    if (!outcome.kept) return outcome;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A size that is not a whole number of K shows rounded down; kept as it is
        // unless the sysop typed a new one.
        if (rows[i]->place.conversion == FormConversion::Kilo && texts[i] == shown[i]) continue;
        // A refused row does not stop the loop: the other rows are still stored, and this field
        // keeps its earlier value.
        if (!storeFormText(cfg, *rows[i], texts[i])) outcome.refused.push_back(rows[i]);
    }
    return outcome;
}

// An empty path is answered without asking the platform, so a caller for whom a blank field is
// fine has to test for that first.
bool pathFound(const std::string& path) {
    return !path.empty() && platform::fileExists(path);
}

// Runs after runConfigForm has stored the typed value, and overwrites it with the earlier one when
// it is above the field's maximum. With a maximum of 255, typing 300 over 5 leaves 5 and reports
// both numbers. Only the upper limit is tested.
void keepReachableErrorlevel(ConfigRecord& cfg, const ConfigRecord& before, const char* field,
                             const char* which) {
    // The result is used without a test, so the name passed in must be one that the field table
    // holds.
    const FieldDef& row = *findField(field);
    const std::int64_t typed = fieldNumber(cfg, row);
    if (typed <= row.maxValue) return;
    const std::int64_t kept = fieldNumber(before, row);
    setFieldNumber(cfg, row, 0, kept);
    // The numbers are held in 64 bits here, while the text prints them with %d, which takes an
    // int; hence the casts.
    reportMessage(kSeverityError, kMsgErrorlevelRange, "dsd", kMsgErrorlevelRangeText,
                  static_cast<int>(typed), which, static_cast<int>(kept));
}

bool namedWithExtension(const std::string& path) {
    return platform::baseName(path).find('.') != std::string::npos;
}

// The two checks are independent, so one command can be reported twice. A '>' counts wherever it
// stands, inside quotes as well. Nothing is changed in the record.
void checkCommandLine(const std::string& command, const char* which, bool mayRedirect) {
    if (!mayRedirect && command.find('>') != std::string::npos)
        reportMessage(kSeverityError, kMsgRedirected, "s", kMsgRedirectedText, which);
    if (countWords(command) >= kTooManyWords)
        reportMessage(kSeverityError, kMsgTooManyWords, "s", kMsgTooManyWordsText, which);
}

ui::WindowSpec formWindow(int top, int left, int bottom, int right) {
    return {top, left, bottom, right, ui::kBorderDouble, kFormAttr, kFormBorderAttr, kShadowAttr};
}

// The fields are copied into the form, but each copy still points to the caller's text, so those
// strings must live until this returns. The result is true only for a kept form, which is what
// runConfigForm waits for before storing.
bool runEditingForm(const ui::WindowSpec& window, const std::string& title,
                    const std::vector<ui::FormField>& fields,
                    const std::vector<FormHeading>& headings) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowId id = kit.open(window);
    // A window that could not be opened looks like Esc to the caller, so nothing is stored.
    if (id == 0) return false;
    if (!title.empty()) kit.borderText(title, -1, kFormBorderAttr);
    // Taken after the window is opened, because heading positions count from the inside of that
    // window and not from the screen.
    const ui::Rect inside = kit.interior();
    for (const FormHeading& heading : headings)
        kit.putText(inside.top + heading.row, inside.left + heading.col, heading.text,
                    kHeadingAttr);
    ui::Form form;
    form.fields = fields;
    form.keyHandler = [](ui::FormKeyEvent& event) {
        // The mark is set on the key itself, before any text is converted, so it stands even if
        // nothing was edited or a value is refused later. The handler still returns false for F10,
        // leaving the form to act on the key.
        if (event.key == ui::kKeyF10) markConfigChanged();
        if (event.key == ui::kKeyF5) {
            openShell();
            return true;
        }
        return false;
    };
    // F4 shows the named file as a template; the other file keys go to editFieldFile, which gets
    // the key to tell them apart.
    form.fileKey = [](int key, const std::string& name) {
        if (key == ui::kKeyF4)
            previewTemplate(name);
        else
            editFieldFile(key, name);
    };
    const ui::FormResult result = ui::runForm(form);
    kit.close(id);
    return result == ui::FormResult::Kept;
}

// Sets neither a key handler nor a file key handler, unlike runEditingForm. That is how F10 here
// starts the operation without marking the configuration changed.
bool runOperationForm(const ui::WindowSpec& window, const std::string& title,
                      const std::vector<ui::FormField>& fields) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowId id = kit.open(window);
    if (id == 0) return false;
    if (!title.empty()) kit.borderText(title, -1, kFormBorderAttr);
    ui::Form form;
    form.fields = fields;
    // Applied to the form's own copy, so the caller's list keeps the entry kinds it was built
    // with.
    for (ui::FormField& field : form.fields) field.entry = ui::EntryKind::Operation;
    const ui::FormResult result = ui::runForm(form);
    kit.close(id);
    return result == ui::FormResult::Kept;
}

// Looks at the record in memory, so a mode just kept in a form counts at once, saved or not.
bool requireInternalChecking() {
    if (config().dupCheckMode == kDupCheckInternal) return true;
    reportMessage(kSeverityError, kMsgNotInternal, "", kMsgNotInternalText);
    return false;
}

}  // namespace krv
