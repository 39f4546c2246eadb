// The template translator and the board's identity file.
#include "common/templates.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/fileutil.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/replace.h"
#include "ui/kit.h"

namespace krv {

// Translates one template line in a single pass from left to right and keeps the board's two names
// in a small text file. At each position the translator tries a step marker, then a colour code,
// then a variable, and otherwise copies one character. The result gathers in a bounded buffer and
// replaces the caller's line only at the end. The context, the step positions and the colour state
// are statics that outlive a call, so a program fills the context before it translates, and a
// colour set by one line still holds for the next.
TemplateContext& templateContext() {
    static TemplateContext context;
    return context;
}

std::array<StepPosition, kStepSlots>& stepPositions() {
    static std::array<StepPosition, kStepSlots> positions{};
    return positions;
}

ColourState& colourState() {
    static ColourState state;
    return state;
}

namespace {

// The index is the low three bits of a PC text attribute, the value the ANSI foreground code. The
// two number their colours differently: attribute 1 is blue, ANSI 34, and attribute 4 is red, ANSI
// 31. Adding 10 gives the background code.
constexpr int kAnsiColour[8] = {30, 34, 32, 36, 31, 35, 33, 37};
constexpr const char* kStepMarkers[kStepSlots] = {"{FMT}", "{UNP}", "{CHK}", "{DUP}",
                                                  "{AGE}", "{PCK}", "{MSC}"};
constexpr const char* kHexDigits = "0123456789ABCDEF";
constexpr char kEscape = '\x1B';

int hexValue(char c) {
    // strchr also finds the terminating NUL, so without the first test a NUL would count as the
    // digit 16. Lower-case letters are not in the table and give -1.
    const char* at = c != '\0' ? std::strchr(kHexDigits, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - kHexDigits) : -1;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number of two digits at `text`, or -1 when they are not both digits.
int twoDigits(std::string_view text) {
    // The length is tested first, so a caller may pass whatever is left of the line, even an empty
    // rest.
    if (text.size() < 2 || !isDigit(text[0]) || !isDigit(text[1])) return -1;
    return (text[0] - '0') * 10 + (text[1] - '0');
}

std::string number(std::int64_t value) {
    return std::to_string(value);
}

std::string dateOf(std::int32_t dosDate) {
    std::string text;
    formatDosDate(static_cast<std::uint16_t>(dosDate), &text);
    return text;
}

const char* modeName(char mode) {
    switch (mode) {
        case 'U':
            return "UPLOAD";
        case 'T':
            return "TEST";
        case 'A':
            return "ATTACH";
        // Mode 0, the value a context starts with, ends here too.
        default:
            return "INVALID";
    }
}

// The line being built: bounded by the working buffer (its last byte is the
// terminator), and mirrored into the display window in display mode.
class Output {
  public:
    explicit Output(bool display) : display_(display) {}
    // false once the text would not fit: nothing more is taken or shown.
    bool append(std::string_view text, bool show) {
        // A piece is taken whole or not at all: with 510 bytes held, one more byte fits and two do
        // not. The flag then stays set, so a later, shorter piece cannot slip in after a gap.
        if (overflow_ || text_.size() + text.size() > kTemplateWorkBuffer - 1) {
            overflow_ = true;
            return false;
        }
        text_.append(text);
        // Printed only after the piece was accepted, so the window never shows text that the line
        // lacks.
        if (show && display_) ui::Kit::instance().print(text);
        return true;
    }
    bool overflow() const { return overflow_; }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

  private:
    bool display_;
    bool overflow_ = false;
    std::string text_;
};

// "@X" and two upper-case hexadecimal digits at `at`: applies the code. false when the
// characters are no colour code.
bool colourCode(std::string_view at, bool display, Output& out) {
    if (at.size() < 4 || at[1] != 'X') return false;
    const int first = hexValue(at[2]);
    const int second = hexValue(at[3]);
    if (first < 0 || second < 0) return false;
    // Without graphics the code is still consumed, so the caller of the board sees neither a
    // colour nor the raw "@X" text. The colour state stays as it was.
    if (!templateContext().graphics) return true;
    ColourState& state = colourState();
    // "@X00" saves the current colours and "@XFF" brings them back. Both go on to the output
    // below, so "@X00" sends the unchanged current colour once more.
    if (first == 0 && second == 0) {
        state.savedForeground = state.foreground;
        state.savedBackground = state.background;
    } else if (first == 15 && second == 15) {
        state.foreground = state.savedForeground;
        state.background = state.savedBackground;
    } else {
        // The first digit is the background, the second the foreground. "@X1F" gives background 1
        // and foreground 15, hence the window attribute 15 + 16 * 1 = 31 and the sequence
        // ESC[1;37;44m.
        state.background = first;
        state.foreground = second;
    }
    if (display)
        ui::Kit::instance().setTextAttr(
            static_cast<std::uint8_t>(state.foreground + 16 * state.background));
    char sequence[24];
    // Bit 3 of the foreground becomes the bold switch. Bit 3 of the background is masked off here,
    // while the window attribute above keeps it.
    std::snprintf(sequence, sizeof sequence, "%c[%d;%d;%dm", kEscape, (state.foreground >> 3) & 1,
                  kAnsiColour[state.foreground & 7], kAnsiColour[state.background & 7] + 10);
    // Not shown, because the window got its colour through setTextAttr. The bytes still count
    // towards the length of the line.
    out.append(sequence, false);
    return true;
}

bool stepMarker(std::string_view at) {
    for (int slot = 0; slot < kStepSlots; ++slot) {
        const std::string_view marker = kStepMarkers[slot];
        if (at.substr(0, marker.size()) == marker) {
            const ui::Kit& kit = ui::Kit::instance();
            // Noted with or without display. A marker that turns up again overwrites the earlier
            // position.
            stepPositions()[static_cast<std::size_t>(slot)] = {kit.cursorRow() + 1,
                                                               kit.cursorCol() + 1};
            return true;
        }
    }
    return false;
}

// The value of the variable whose name starts `at`, in the order they are tried, and
// the length of the name. false when no variable matches.
enum class Special { None, Position, Goto };

// What variable() hands back: how many characters of the template to skip and the text to put
// there. For Position and Goto the value stays empty and translateTemplate does the work itself.
struct Match {
    std::size_t length = 0;
    std::string value;
    Special special = Special::None;
};

bool startsWith(std::string_view text, std::string_view name) {
    return text.substr(0, name.size()) == name;
}

bool variable(std::string_view at, const TemplateFile* file, Match& match) {
    const TemplateContext& ctx = templateContext();
    // Compares the name and fills the match. The value is an argument and so is worked out before
    // the comparison; a startsWith in front of the call saves that work when the name is another
    // one.
    auto take = [&](const char* name, std::string value) {
        if (!startsWith(at, name)) return false;
        match.length = std::strlen(name);
        match.value = std::move(value);
        return true;
    };
    if (startsWith(at, "@MODE@")) return take("@MODE@", modeName(ctx.mode));
    if (startsWith(at, "@BOARDNAME@")) return take("@BOARDNAME@", ctx.bbsName);
    if (startsWith(at, "@SYSDATE@")) return take("@SYSDATE@", dateState().runDate);
    if (startsWith(at, "@SYSTIME@")) return take("@SYSTIME@", dateState().runTime);
    if (startsWith(at, "@USER@")) return take("@USER@", ctx.userName);
    if (startsWith(at, "@FIRST@")) return take("@FIRST@", ctx.firstName);
    if (startsWith(at, "@CONFNUM@")) return take("@CONFNUM@", number(ctx.conference));
    if (startsWith(at, "@CARRIER@")) return take("@CARRIER@", number(ctx.carrier));
    if (startsWith(at, "@POS:")) {
        // Two digits and a closing character; anything else is no position code.
        if (at.size() < 8 || twoDigits(at.substr(5)) < 0) return false;
        // Five characters of "@POS:", two digits and one closing character, which may be anything.
        // A code that fails the test above is copied as ordinary text.
        match.length = 8;
        match.special = Special::Position;
        return true;
    }
    if (startsWith(at, "@OPTEXT@")) return take("@OPTEXT@", ctx.operationText);
    if (startsWith(at, "@->")) {
        // Only the arrow is matched here. translateTemplate reads the four digits after it, since
        // bad digits empty the whole line instead of leaving the code as text.
        match.length = 3;
        match.special = Special::Goto;
        return true;
    }
    if (startsWith(at, "@SYSOPNAME@")) return take("@SYSOPNAME@", ctx.sysopName);
    if (startsWith(at, "@NODE@")) return take("@NODE@", number(ctx.node));
    if (startsWith(at, "@VERSION@")) return take("@VERSION@", kTemplateVersion);
    // From here on the names need a file. Without one they match nothing, and the caller copies
    // them character by character.
    if (file == nullptr) return false;
    const TemplateFile& f = *file;
    if (take("@FILENAME@", f.name)) return true;
    if (take("@OFEXT@", f.oldExt)) return true;
    if (take("@NFEXT@", f.newExt)) return true;
    if (take("@OSIZE@", number(f.originalSize))) return true;
    if (take("@NSIZE@", number(f.newSize))) return true;
    if (take("@NUM@", number(f.fileCount))) return true;
    if (startsWith(at, "@OLD@")) return take("@OLD@", dateOf(f.oldestDate));
    if (startsWith(at, "@NEW@")) return take("@NEW@", dateOf(f.newestDate));
    if (take("@BYTE@", number(f.totalBytes))) return true;
    if (take("@DUPR@", number(f.dupPercent))) return true;
    if (take("@EDUPR@", number(f.exeDupPercent))) return true;
    if (take("@AGE@", number(f.ageMonths))) return true;
    if (take("@GWID@", number(f.imageWidth))) return true;
    if (take("@GHGT@", number(f.imageHeight))) return true;
    if (take("@GCOL@", number(pictureColorCount(f.colorBits)))) return true;
    if (take("@GSCOL@", shortColorCount(pictureColorCount(f.colorBits)))) return true;
    if (take("@GCOMP@", f.gifLite ? "GIFLITE" : "None")) return true;
    if (ctx.failText && take("@FAILTEXT@", f.failText)) return true;
    return false;
}

}  // namespace

bool translateTemplate(const TemplateFile* file, std::string& line, bool display) {
    ui::Kit& kit = ui::Kit::instance();
    Output out(display);
    // A view into the caller's string, so `line` must not be touched before the loop has ended.
    // This is also why a failed translation leaves it unchanged.
    const std::string_view text = line;
    std::size_t i = 0;
    bool emptied = false;
    while (i < text.size() && !out.overflow()) {
        const std::string_view at = text.substr(i);
        if (at[0] == '{' && stepMarker(at)) {
            // Every marker is five characters long: two braces and three letters. A brace that
            // starts no marker falls through and is copied like other text.
            i += 5;
            continue;
        }
        if (at[0] != '@') {
            out.append(at.substr(0, 1), true);
            ++i;
            continue;
        }
        if (colourCode(at, display, out)) {
            i += 4;
            continue;
        }
        Match match;
        if (!variable(at, file, match)) {
            // Only the "@" is copied and the scan goes on right behind it, so in "@@USER@" the
            // first "@" stays and the name after it is still translated.
            out.append("@", true);
            ++i;
            continue;
        }
        i += match.length;
        if (match.special == Special::Position) {
            const int column = twoDigits(at.substr(5));
            // The cursor counts from 0, the code from 1. With the cursor at 4, "@POS:10@" adds
            // five blanks and the next character lands in column 10. When the cursor is already
            // there or beyond, nothing is added.
            for (int c = kit.cursorCol(); c + 1 < column; ++c)
                if (!out.append(" ", true)) break;
        } else if (match.special == Special::Goto) {
            const int row = twoDigits(at.substr(3));
            // The length test keeps substr from throwing when the line ends right after the arrow
            // or the row.
            const int col = at.size() >= 7 ? twoDigits(at.substr(5)) : -1;
            // A missing number is -1 and is treated like a zero. Text already printed to the
            // window stays there, although the line comes back empty.
            if (row <= 0 || col <= 0) {
                emptied = true;
                break;
            }
            // The arrow's three characters were skipped above; these are the digits. "@->0512"
            // sends ESC[5;12f and moves the window's cursor, which counts from 0, to 4, 11.
            i += 4;
            char sequence[16];
            std::snprintf(sequence, sizeof sequence, "%c[%d;%df", kEscape, row, col);
            out.append(sequence, false);
            if (display) kit.gotoXY(row - 1, col - 1);
        } else {
            // The value goes straight to the output and is not scanned again, so an "@" code
            // inside a user or file name stays plain text.
            out.append(match.value, true);
        }
    }
    if (emptied) {
        line.clear();
        return true;
    }
    // Two limits apply: 511 bytes while building and 255 for the finished line. A result of 300
    // bytes never overflows the buffer and is refused all the same, colour sequences counted.
    if (out.overflow() || out.text().size() > kTemplateLineMax) {
        reportProblem(kSeverityWarning,
                      "Buffer overrun translating @-variables...translation stopped");
        return false;
    }
    line = out.text();
    return true;
}

// ---------------------------------------------------------------- identity

namespace {

std::string cleanName(const std::string& raw) {
    std::string name;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // The unsigned byte keeps characters from 128 up; as signed values they would be below 32
        // and be lost. The test also drops a carriage return left by the CR LF line ends.
        if (byte < 32 || byte == 127) continue;
        if (name.size() >= kIdentityNameMax) break;
        name.push_back(c);
    }
    return name;
}

}  // namespace

Identity readIdentity(const std::string& programDir) {
    Identity identity;
    FILE* in = platform::openFile(programDir + kIdentityFileName, "rt", platform::Share::DenyWrite);
    if (in == nullptr) return identity;
    std::string* names[2] = {&identity.bbsName, &identity.sysopName};
    for (std::string* name : names) {
        std::string raw;
        int c;
        // Reads to the end of the line even when the buffer has taken all it will, so that the
        // rest of an overlong first line is not mistaken for the second name.
        while ((c = std::fgetc(in)) != EOF && c != '\n')
            if (raw.size() < 4 * kIdentityNameMax) raw.push_back(static_cast<char>(c));
        *name = cleanName(raw);
        // Tested after the name was stored, so a last line without a line break still counts.
        if (c == EOF) break;
    }
    std::fclose(in);
    return identity;
}

bool writeIdentity(const std::string& directory, const Identity& identity, std::string& error) {
    // Both names are checked before anything is written. Here a bad name is refused, whereas
    // readIdentity cleans it.
    for (const std::string* name : {&identity.bbsName, &identity.sysopName}) {
        if (name->size() > kIdentityNameMax) {
            error = "a name holds at most " + std::to_string(kIdentityNameMax) + " characters";
            return false;
        }
        for (char c : *name) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 32 || byte == 127) {
                error = "a name may not hold control characters";
                return false;
            }
        }
    }
    // A DOS text file, as the sysop's editors keep it.
    const std::string text = identity.bbsName + "\r\n" + identity.sysopName + "\r\n";
    if (platform::replaceFileContents(directory + kIdentityFileName, text.data(), text.size()) !=
        0) {
        error = std::string("cannot write ") + directory + kIdentityFileName + " (" +
                std::strerror(errno) + ")";
        return false;
    }
    return true;
}

std::int64_t pictureColorCount(std::int32_t bits) {
    if (bits <= 0) return 1;
    // A shift by 63 would reach the sign bit, so 62 is the largest count that is really shifted.
    // No bits at all count as one colour.
    if (bits >= 63) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t{1} << bits;
}

std::string shortColorCount(std::int64_t colors) {
    // Whole division, so the number is cut, not rounded: 16777216 gives "16M", 65536 gives "64K",
    // 1536 gives "1K" and 256 stays as it is.
    if (colors / 1048576 >= 1) return std::to_string(colors / 1048576) + "M";
    if (colors / 1024 >= 1) return std::to_string(colors / 1024) + "K";
    return std::to_string(colors);
}

}  // namespace krv
