// The node's drop file, read field by field with every offset and line checked against
// what the file really holds: a short, empty or garbled file gives empty values and a
// note for the run log, never a value from beyond its end.
#include "processor/dropfile.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

#include "common/config.h"
#include "common/report.h"
#include "platform/file.h"
#include "processor/runstate.h"

namespace krv {

namespace {

constexpr const char* kPcboardSys = "PCBOARD.SYS";
constexpr const char* kDoorSys = "DOOR.SYS";

// Notes gathered by the last readDropFile, held here until logDropFileNotes prints them. They live
// in a function-local static, so they outlast the DropFileValues they were copied from.
std::vector<std::string>& pendingNotes() {
    static std::vector<std::string> notes;
    return notes;
}

// Formats one note and appends it to values.notes; text beyond 255 characters is cut by vsnprintf.
// The separate declaration carries the format attribute, which GCC does not accept at this place
// on a definition, and lets the compiler check each call's arguments.
void note(DropFileValues& values, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note(DropFileValues& values, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    values.notes.emplace_back(line);
}

std::string_view field(std::string_view bytes, std::size_t offset, std::size_t width) {
    // substr throws when the offset lies beyond the end, so a field that starts past a short file
    // is answered as empty here. A field that starts inside but runs over the end is merely
    // shortened by substr.
    if (offset >= bytes.size()) return {};
    return bytes.substr(offset, width);
}

unsigned char byteAt(std::string_view bytes, std::size_t offset) {
    // Bytes beyond the end read as 0, which matches none of the letters and digits the callers
    // compare with, so a missing flag counts as off.
    return offset < bytes.size() ? static_cast<unsigned char>(bytes[offset]) : 0;
}

// A value as a log line may show it.
std::string shown(std::string_view text) {
    // At most 24 bytes are shown, with control characters as '?', so a garbled field cannot break
    // up the log line. Bytes from 0x80 up pass unchanged.
    std::string out;
    for (char c : text.substr(0, 24)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
    }
    return out;
}

// A name as the rest of the run uses it: control characters (a NUL included) become
// blanks, a-z upper case, trailing blanks removed. `dirty` tells whether anything but
// letters' case and padding had to change.
std::string cleanName(std::string_view raw, bool& dirty) {
    std::string name;
    name.reserve(raw.size());
    dirty = false;
    for (char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = ' ';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        name.push_back(c);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Padding may be anything blank-like; inside the name a control character is not.
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Only the tail of name was removed, so index i still means the same character in raw.
        // Looking at raw tells a real blank from a replaced control character: "JOHN\x01DOE" is
        // dirty, while NUL padding after the name lies beyond name.size() and is not. A tab inside
        // the name is tolerated.
        const auto u = static_cast<unsigned char>(raw[i]);
        if ((u < 0x20 || u == 0x7F) && u != '\t') dirty = true;
    }
    return name;
}

// The language goes into template file names: only a plain extension is taken.
std::string cleanLanguage(std::string_view raw, DropFileValues& values) {
    std::string text(raw);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    bool plain = true;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) plain = false;
    }
    // One bad character rejects the whole text instead of being dropped, so a path separator never
    // reaches a file name. An empty field passes as plain and returns empty without a note.
    if (!plain) {
        note(values, "   Drop file language '%s' is not a file extension...default language",
             shown(text).c_str());
        return {};
    }
    return text;
}

// Leading decimal digits after blanks, as atol reads them, held to `limit`. `ok` is false
// when there is no digit or the value does not fit.
std::uint64_t decimal(std::string_view text, std::uint64_t limit, bool& ok) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::uint64_t value = 0;
    bool digits = false;
    ok = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checked after every digit, so value stays within limit before the next multiplication
        // and cannot wrap for the limits used here, which are at most 32 bits. With limit 65535,
        // "65536" fails at its last digit and gives 0, while "12ab" stops at the letter and gives
        // 12.
        if (value > limit) {
            ok = false;
            return 0;
        }
    }
    if (!digits) ok = false;
    return digits ? value : 0;
}

// Turns the port character into 0 to 9. Anything else, including the 0 passed for a missing
// character, gives port 0, which applyDropFile treats as a local call unless the run already has a
// port.
int comPortDigit(unsigned char c, DropFileValues& values, const char* file) {
    if (c >= '0' && c <= '9') return c - '0';
    note(values, "   %s: no COM port digit...taken as a local call", file);
    return 0;
}

}  // namespace

// Works on bytes alone, without touching the file or the run's state. head is the start of the
// file and tail its last two bytes, empty unless the node byte asks for them. Every access goes
// through field or byteAt, so a short head yields empty values instead of a read past the end.
DropFileValues parsePcboardSys(std::string_view head, std::string_view tail) {
    DropFileValues values;
    if (head.size() > kPcboardSysHead) head = head.substr(0, kPcboardSysHead);
    if (head.size() < kPcboardSysHead) {
        note(values, "   %s holds %zu of %zu bytes: missing fields taken as empty", kPcboardSys,
             head.size(), kPcboardSysHead);
    }

    // 0xFF: the node number is in the file's last two bytes; when they hold none, the
    // byte itself is the number.
    const unsigned char nodeByte = byteAt(head, 111);
    std::uint16_t lastTwo = 0;
    // The low byte comes first: 0x2C 0x01 gives 0x012C, node 300. If the tail is missing or both
    // bytes are 0, lastTwo stays 0 and the node becomes 255.
    if (nodeByte == 0xFF && tail.size() == 2)
        lastTwo = static_cast<std::uint16_t>(byteAt(tail, 0) | (byteAt(tail, 1) << 8));
    values.node = lastTwo != 0 ? lastTwo : nodeByte;

    bool dirty = false;
    values.userName = cleanName(field(head, 84, 25), dirty);
    if (dirty)
        note(values, "   %s: control characters in the user name taken as blanks", kPcboardSys);

    values.graphics = byteAt(head, 11) == 'Y' ? 1 : 0;
    values.ansi = byteAt(head, 128) == '1';
    // Two bytes, low byte first; if only the first is present, the high one counts as 0.
    values.conference = static_cast<std::uint32_t>(byteAt(head, 142) | (byteAt(head, 143) << 8));
    values.language = cleanLanguage(field(head, 80, 4), values);

    const std::string_view speed = field(head, 18, 5);
    // The comparison covers all five bytes and is case-sensitive; any other text goes to decimal.
    // Five digits can't exceed 99999, so a failure here means that no digit was found.
    if (speed == "Local") {
        values.localSpeed = true;
    } else {
        bool ok = false;
        values.connectSpeed = static_cast<std::int32_t>(decimal(speed, 99999, ok));
        // When the file ends before this field, the note on the short file already covers it, so
        // no second one is written.
        if (!ok && head.size() > 18)
            note(values, "   %s: connect speed '%s' is not a number...taken as 0", kPcboardSys,
                 shown(speed).c_str());
    }
    values.comPort = head.size() > 125 ? comPortDigit(byteAt(head, 125), values, kPcboardSys) : 0;
    return values;
}

// Walks the text line by line and picks values by line number, counted from 1. Lines not named in
// the switch still count, since skipping one would shift every later value. Values whose line is
// never reached keep their defaults.
DropFileValues parseDoorSys(std::string_view text) {
    DropFileValues values;
    int lineNumber = 0;
    std::size_t pos = 0;
    bool dirty = false;
    while (lineNumber < kDoorSysLines && pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // May point one past the end after a last line without a newline; the loop condition then
        // stops before find or substr uses it. A final newline does not add an empty line to the
        // count.
        pos = end + 1;
        ++lineNumber;
        // The carriage return goes before the length cut and the NUL cut, so that lines ended by
        // CR LF and by LF alone give the same values.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kDoorSysLineMax) line = line.substr(0, kDoorSysLineMax);
        if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos)
            line = line.substr(0, nul);
        bool ok = false;
        switch (lineNumber) {
            case 1:
                // The port digit is the fourth character: "COM2:" gives 2. A shorter line passes
                // 0, so it gets the same note and port 0 as a wrong character.
                values.comPort = line.size() > 3 ? comPortDigit(static_cast<unsigned char>(line[3]),
                                                                values, kDoorSys)
                                                 : comPortDigit(0, values, kDoorSys);
                break;
            case 2:
                values.connectSpeed = static_cast<std::int32_t>(
                    decimal(line, std::numeric_limits<std::int32_t>::max(), ok));
                if (!ok)
                    note(values, "   %s: connect speed is not a number...taken as 0", kDoorSys);
                break;
            case 4:
                values.node = static_cast<std::uint16_t>(decimal(line, 0xFFFF, ok));
                if (!ok) note(values, "   %s: node number is not a number...none taken", kDoorSys);
                break;
            case 10:
                values.userName = cleanName(line.substr(0, 24), dirty);
                if (dirty)
                    note(values, "   %s: control characters in the user name taken as blanks",
                         kDoorSys);
                break;
            case 20:
                values.graphics = !line.empty() && line[0] == 'G' ? 1 : 0;
                break;
            case 24:
                values.conference = static_cast<std::uint32_t>(
                    decimal(line, std::numeric_limits<std::uint32_t>::max(), ok));
                if (!ok) note(values, "   %s: conference is not a number...taken as 0", kDoorSys);
                break;
            case 39:
                values.ansi = !line.empty() && line[0] == 'Y';
                break;
            default:
                break;
        }
    }
    values.ansiFollowsGraphics = true;
    if (lineNumber < kDoorSysLines)
        note(values, "   %s ends after line %d of %d: missing values taken as empty", kDoorSys,
             lineNumber, kDoorSysLines);
    return values;
}

// Takes the name up to the first blank, at most 15 characters, and lowers all but the first: "JOHN
// SMITH" gives "John". The blank test skips position 0, so a leading blank is kept as the first
// character.
std::string firstNameOf(const std::string& userName) {
    std::string first;
    for (std::size_t i = 0; i < userName.size() && i < 15; ++i) {
        const char c = userName[i];
        if (i > 0 && c == ' ') break;
        first.push_back(i > 0 && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return first;
}

void applyDropFile(const DropFileValues& values, RunState& run, ConfigRecord& cfg) {
    OnlineUser& user = onlineUser();
    // Starts from a fresh record so that nothing of an earlier caller remains in fields not set
    // below.
    user = OnlineUser{};
    // What the run already has wins: the drop file fills node, port and graphics only while they
    // still hold their unset values. The user record then takes port and graphics from the run, so
    // these steps must come first.
    if (run.workNode == 0) run.workNode = values.node;
    if (run.comPort == kComPortUnset) run.comPort = values.comPort;
    if (run.graphicsSetting == kGraphicsUnset) run.graphicsSetting = values.graphics;
    user.userName = values.userName;
    user.firstName = firstNameOf(values.userName);
    user.graphics = run.graphicsSetting;
    // Uses the graphics setting finally in force, not the one in the file, so a setting made
    // earlier for the run also decides ANSI here.
    user.ansi = values.ansi || (values.ansiFollowsGraphics && user.graphics == 1);
    user.conference = values.conference;
    user.language = values.language;
    user.comPort = run.comPort;
    user.connectSpeed = values.localSpeed ? 0 : values.connectSpeed;
    // Either sign is enough: the speed field reading "Local", or port 0 in the run. A port set
    // beforehand therefore keeps a call with a garbled port digit from counting as local.
    if (values.localSpeed || run.comPort == 0) {
        // The caller sits at the node's own keyboard: nothing goes out on a line.
        user.localCall = true;
        cfg.remoteDisplay = 0;
    }
}

// Opens the file named by the configured format, parses it and applies the result to the run, the
// online user and the configuration. If it can't be opened, kDropFileMissing is returned and those
// three stay as they were. Returns 0 even when fields were bad; these show only as notes.
int readDropFile() {
    ConfigRecord& cfg = config();
    const bool pcboard = cfg.dropFileFormat == 1;
    const char* name = pcboard ? kPcboardSys : kDoorSys;
    // Cleared before the open, so a failed read leaves no notes of an earlier one to be logged.
    pendingNotes().clear();
    FILE* file = platform::openFile(name, pcboard ? "rb" : "rt", platform::Share::DenyNone);
    if (file == nullptr) {
        reportProblem(kSeverityError, "Can't locate drop file");
        return kDropFileMissing;
    }
    DropFileValues values;
    if (pcboard) {
        char head[kPcboardSysHead];
        const std::size_t got = std::fread(head, 1, sizeof head, file);
        char tail[2];
        std::size_t tailGot = 0;
        // The tail is read only when the node byte was really read and is 0xFF. If the seek fails,
        // tailGot stays 0 and the parser falls back to the byte itself.
        if (got > 111 && static_cast<unsigned char>(head[111]) == 0xFF &&
            std::fseek(file, -2, SEEK_END) == 0)
            tailGot = std::fread(tail, 1, sizeof tail, file);
        values = parsePcboardSys(std::string_view(head, got), std::string_view(tail, tailGot));
    } else {
        // Only the first lines matter; a longer file is not read on.
        std::string text;
        char buffer[4096];
        // The loop stops once this much is held, so text can exceed it by less than one buffer.
        // The factor 4 leaves room for some lines longer than the limit, which the parser cuts.
        constexpr std::size_t kEnough = kDoorSysLines * (kDoorSysLineMax + 2) * 4;
        std::size_t got = 0;
        while (text.size() < kEnough && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        values = parseDoorSys(text);
    }
    // Must be asked before fclose, after which the stream is gone. What was read up to the error
    // is still parsed and applied.
    if (std::ferror(file)) values.notes.emplace_back(std::string("   ") + name + ": read error");
    std::fclose(file);
    applyDropFile(values, runState(), cfg);
    pendingNotes() = values.notes;
    return 0;
}

void logDropFileNotes() {
    // The notes are printed through "%s" because they can hold text from the drop file, where a
    // percent sign must not act as a format. Clearing afterwards makes a second call print
    // nothing.
    for (const std::string& line : pendingNotes()) logPrintf("%s\n", line.c_str());
    pendingNotes().clear();
}

}  // namespace krv
