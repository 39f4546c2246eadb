// krvcfg: field names, values as text, and the checks a value must pass.
#include <cctype>
#include <charconv>
#include <cstdio>

#include "common/dirsets.h"
#include "platform/path.h"
#include "tools/krvcfg.h"

namespace krv::tools {
namespace {

// The whole text must be a number. On "12x" the result is false although `value` has already
// become 12, so callers must go by the result and not by `value`.
bool parseInteger(const std::string& text, std::int64_t& value) {
    if (text.empty()) return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end;
}

// Messages and listings use the "name[slot]" form that parseFieldName reads, so a name can be
// copied from the output into a command.
std::string displayName(const FieldSlot& at) {
    std::string name = at.field->name;
    if (at.field->count > 1) name += "[" + std::to_string(at.slot) + "]";
    return name;
}

// The value of a letter of a coded field ("D=0 R=1 K=2"), or -1.
std::int64_t codeValue(const char* codes, char letter) {
    if (codes == nullptr) return -1;
    // The typed letter is raised to upper case but the table's is not, so letters in a code table
    // must be upper case to be found.
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const char* p = codes; *p; ++p) {
        // `p` stands at the start of an entry here. For 'k' in "D=0 R=1 K=2" the loop skips two
        // entries, then strtol reads the 2 behind "K="; it stops at a space, so the entries need
        // no splitting.
        if (p[0] == letter && p[1] == '=') return std::strtol(p + 2, nullptr, 10);
        while (*p && *p != ' ') ++p;
        // At the end of the string the loop must stop here, since the for loop's ++p would step
        // over the terminator.
        if (!*p) break;
    }
    return -1;
}

// Unlike codeValue and codeLetter, this needs a non-null `codes`; assignValue tests that first.
bool isCode(const char* codes, std::int64_t value) {
    for (const char* p = codes; *p; ++p) {
        if (p[1] == '=' && std::strtol(p + 2, nullptr, 10) == value) return true;
        while (*p && *p != ' ') ++p;
        if (!*p) break;
    }
    return false;
}

// The letter of a coded field's value, or 0 when the value has none.
char codeLetter(const char* codes, std::int64_t value) {
    // Without a code table the answer is 0, which lets formatValue call this for plain numbers and
    // fall through to printing digits. If two letters shared a value, the first would be returned.
    if (codes == nullptr) return 0;
    for (const char* p = codes; *p; ++p) {
        if (p[1] == '=' && std::strtol(p + 2, nullptr, 10) == value) return p[0];
        while (*p && *p != ' ') ++p;
        if (!*p) break;
    }
    return 0;
}

// assignValue leaves such a value without a trailing slash, which would otherwise follow the
// closing '%'. The size test keeps a lone "%" from counting as both ends.
bool isVariableForm(const std::string& value) {
    return value.size() >= 2 && value.front() == '%' && value.back() == '%';
}

}  // namespace

bool parseFieldName(const std::string& text, FieldSlot& out, std::string& error) {
    std::string name = text;
    int slot = -1;
    std::size_t open = text.find_first_of("[.");
    if (open != std::string::npos) {
        // Both spellings end up with the slot text between `open` and `close`: for "name.3" and
        // "name[3]" alike open is 4, close is 6 and the text is "3". In the dotted form the end of
        // the string takes the place of the bracket.
        std::size_t close = text[open] == '[' ? text.find(']', open) : text.size();
        std::int64_t n = 0;
        // The missing bracket is tested first because the later tests calculate with `close`.
        // "name[3]x" fails as text behind the bracket, "name[]" as an empty number.
        if (close == std::string::npos || (text[open] == '[' && close + 1 != text.size()) ||
            !parseInteger(text.substr(open + 1, close - open - 1), n)) {
            error = "'" + text + "' is not a field name (slots are numbered 0 to 9)";
            return false;
        }
        // This one bound serves every slotted field; the slot is not compared with the field's own
        // count, so each such field must have kArchiverSlots slots.
        if (n < 0 || n >= kArchiverSlots) {
            error = text + ": the record holds ten slots, numbered 0 to 9";
            return false;
        }
        name = text.substr(0, open);
        slot = static_cast<int>(n);
    }
    const FieldDef* field = findField(name);
    if (field == nullptr || field->kind == FieldKind::Reserved) {
        error = "no configuration field is named '" + name + "'";
        return false;
    }
    // `slot` is still -1 when none was given, so the two sides differ both for a table field
    // without a slot and for a single field with one.
    if ((field->count > 1) != (slot >= 0)) {
        error = field->count > 1 ? "'" + name + "' needs a slot, as in " + name + "[0]"
                                 : "'" + name + "' has no slots";
        return false;
    }
    out.field = field;
    // A single field gets slot 0, so the other functions can pass a slot without asking whether
    // the field has several. `out` is written only on success.
    out.slot = slot < 0 ? 0 : slot;
    return true;
}

std::string formatValue(const ConfigRecord& cfg, const FieldSlot& at) {
    const FieldDef& f = *at.field;
    if (f.kind == FieldKind::Str) return fieldText(cfg, f, at.slot);
    std::int64_t value = fieldNumber(cfg, f, at.slot);
    if (f.kind == FieldKind::Char) {
        // A space and control characters are shown as codes, which can be seen and typed: a space
        // prints as 32, and assignValue reads that back as a number because it is longer than one
        // character.
        if (value > ' ' && value < 127) return std::string(1, static_cast<char>(value));
        // A code of one digit would be read back as that digit's character.
        return (value < 10 ? "0" : "") + std::to_string(value);
    }
    // Coded fields as set takes them; a value without a letter (a damaged file) as its
    // number.
    if (char letter = codeLetter(f.codes, value)) return std::string(1, letter);
    return std::to_string(value);
}

namespace {

std::string kindText(const FieldDef& f) {
    if (f.derived) return "derived";
    switch (f.kind) {
        case FieldKind::Str:
            return f.directory ? "directory" : "text";
        case FieldKind::Flag:
            return "flag";
        case FieldKind::Char:
            return "character";
        default:
            return f.codes ? "code" : "number";
    }
}

// One byte of the width is not available for text, matching the test in assignValue: a width of 31
// gives "at most 30 characters".
std::string rangeText(const FieldDef& f) {
    if (f.derived) return "worked out by the programs";
    switch (f.kind) {
        case FieldKind::Str: {
            std::string range = "at most " + std::to_string(f.width - 1) + " characters";
            if (f.upperCase) range += ", upper case";
            if (f.directory) range += ", ends in / (or %NAME%)";
            return range;
        }
        case FieldKind::Char:
            return "a character, or its code " + std::to_string(f.minValue) + ".." +
                   std::to_string(f.maxValue);
        default:
            return f.codes ? std::string(f.codes)
                           : std::to_string(f.minValue) + ".." + std::to_string(f.maxValue);
    }
}

}  // namespace

void describeFields(std::ostream& out) {
    // The defaults as a new configuration gets them, with the home directory left open.
    ConfigRecord defaults;
    fillDefaultValues(defaults, "<home>/");
    out << "name\tkind\tvalues\tdefault\tform\tprompt\n";
    for (const FieldDef& f : configFields()) {
        // Reserved fields are refused by parseFieldName too, so each name listed here is one it
        // accepts.
        if (f.kind == FieldKind::Reserved) continue;
        for (int slot = 0; slot < f.count; ++slot) {
            FieldSlot at{&f, slot};
            out << displayName(at) << "\t" << kindText(f) << "\t" << rangeText(f) << "\t"
                << formatValue(defaults, at) << "\t" << (f.form ? std::string(1, f.form) : "-")
                << "\t" << f.prompt << "\n";
        }
    }
}

// Each check comes before the store, so a refused value leaves `cfg` untouched.
bool assignValue(ConfigRecord& cfg, const FieldSlot& at, const std::string& input,
                 std::string& error) {
    const FieldDef& f = *at.field;
    const std::string name = displayName(at);
    if (f.derived) {
        error = name + " is worked out by the programs and cannot be set";
        return false;
    }
    if (f.kind == FieldKind::Str) {
        std::string value = f.upperCase ? platform::upperCase(input) : input;
        // The slash is added before the length test, so the limit applies to the text as stored.
        if (f.directory && !isVariableForm(value)) value = withTrailingSlash(value);
        if (value.size() >= static_cast<std::size_t>(f.width)) {
            error = name + ": '" + value + "' has " + std::to_string(value.size()) +
                    " characters, at most " + std::to_string(f.width - 1) + " fit";
            return false;
        }
        setFieldText(cfg, f, at.slot, value);
        return true;
    }
    std::int64_t value = 0;
    bool numeric = parseInteger(input, value);
    // For a character field a single character means itself, even a digit: "7" stores 55, the code
    // of '7', while "07" stores 7 and "65" stores 'A'. This overrides the number parsed above.
    if (f.kind == FieldKind::Char && input.size() == 1) {
        char c = f.upperCase ? static_cast<char>(std::toupper(static_cast<unsigned char>(input[0])))
                             : input[0];
        value = static_cast<unsigned char>(c);
        numeric = true;
    } else if (!numeric && input.size() == 1 && codeValue(f.codes, input[0]) >= 0) {
        value = codeValue(f.codes, input[0]);
        numeric = true;
    }
    if (!numeric) {
        error = name + ": '" + input + "' is not " +
                (f.codes ? std::string("a number or one of ") + f.codes : "a number");
        return false;
    }
    // Numbers typed for a coded field skipped the letter lookup, so they are matched against the
    // code list here. A value must pass the range as well as the list, and f.codes is tested
    // before isCode, which cannot take null.
    if (value < f.minValue || value > f.maxValue || (f.codes && !isCode(f.codes, value))) {
        error = name + ": " + std::to_string(value) + " is outside " +
                (f.codes ? std::string("the values ") + f.codes
                         : std::to_string(f.minValue) + ".." + std::to_string(f.maxValue));
        return false;
    }
    setFieldNumber(cfg, f, at.slot, value);
    return true;
}

namespace {

// The two slot tables: the field whose value makes a slot used, and its count.
struct SlotTable {
    // `form` ties a field to its table. `key` and `count` are names from the configuration's field
    // list; `key` is looked up without a test for failure, so renaming that field there means
    // changing it here too.
    char form;
    const char* key;
    const char* count;
    const char* what;
};
constexpr SlotTable kSlotTables[] = {
    {'E', "archiverExt", "archiverCount", "archiver"},
    {'F', "testerCommand", "testerCount", "tester"},
};

const SlotTable* slotTableOf(const FieldDef& field) {
    // Single fields can share a form letter with a table but have no slot that could move, so they
    // belong to none.
    if (field.count <= 1) return nullptr;
    for (const SlotTable& table : kSlotTables)
        if (field.form == table.form) return &table;
    return nullptr;
}

bool isZero(const ConfigRecord& cfg, const FieldDef& field, int slot) {
    return field.kind == FieldKind::Str ? fieldText(cfg, field, slot).empty()
                                        : fieldNumber(cfg, field, slot) == 0;
}

}  // namespace

bool slotIndexesHold(const ConfigRecord& before, const ConfigRecord& after,
                     const std::vector<FieldSlot>& assigned, std::string& error) {
    // The checks look at the record with all assignments made, so their order does not matter:
    // with slots 0 and 1 in use, filling the keys of 2 and 3 in one run passes, whichever comes
    // first.
    for (const FieldSlot& at : assigned) {
        const SlotTable* table = slotTableOf(*at.field);
        if (table == nullptr) continue;
        // The comparison with &key below works on addresses, so the assigned fields must come from
        // findField as well, as they do from parseFieldName.
        const FieldDef& key = *findField(table->key);
        auto used = [&](const ConfigRecord& cfg, int slot) { return !isZero(cfg, key, slot); };
        // The used slots that stay where they are: those before the first unused one.
        int leading = 0;
        while (leading < 10 && used(after, leading)) ++leading;
        const std::string name = displayName(at);
        const std::string count =
            std::string(table->count) + " is " + std::to_string(leading) +
            (leading ? " (slots 0 to " + std::to_string(leading - 1) + ")" : " (no slot in use)");
        const std::string needed = "must be at least " + std::to_string(at.slot + 1) +
                                   " (slots 0 to " + std::to_string(at.slot) + " in use)";
        // With archiverExt[4] empty, a nonzero value for another archiver field in slot 4 is
        // refused, while 0 or empty text passes because nothing would be lost.
        if (!used(after, at.slot)) {
            // Emptying the key removes the slot, as the editor does; any other value
            // there would be cleared with the unused slot.
            if (at.field == &key || isZero(after, *at.field, at.slot)) continue;
            error = name + ": " + table->what + " slot " + std::to_string(at.slot) +
                    " is not in use, so the value would be lost; " + count + ", and " + needed +
                    " to keep it";
            return false;
        }
        // With slots 0 and 1 in use `leading` is 2, so a new key in slot 3 is refused and the
        // message names slot 2 as the next. A slot that was in use before the change passes, so
        // its values can still be edited.
        if (!used(before, at.slot) && at.slot > leading) {
            // Used slots come first: a new one behind an unused slot would move up.
            error = name + ": used " + table->what + " slots come first and " + count +
                    ", so the next new one is " + table->key + "[" + std::to_string(leading) +
                    "]; for slot " + std::to_string(at.slot) + ", " + table->count + " " + needed;
            return false;
        }
    }
    return true;
}

bool slotTablesValid(const ConfigRecord& cfg, std::string& error) {
    // With no archiver in use there is nothing to name, so primaryArchiver is left unchecked. With
    // a count of 3 it must be 0 to 2. The count has to be current, hence the call after
    // deriveValues.
    if (cfg.archiverCount > 0 &&
        (cfg.primaryArchiver < 0 || cfg.primaryArchiver >= cfg.archiverCount)) {
        error = "primaryArchiver " + std::to_string(cfg.primaryArchiver) +
                " names an unused archiver slot";
        return false;
    }
    // The range test above must come first, because primaryArchiver is used as an array index
    // here.
    if (cfg.archiverCount > 0 && cfg.archiverConvert[cfg.primaryArchiver] != 0) {
        error = "the primary archiver's archiverConvert must be 0 (Default)";
        return false;
    }
    return true;
}

}  // namespace krv::tools
