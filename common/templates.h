// The @-variables of the sysop's templates (archive comments, description information
// lines, messages, the remote display): values of the moment in place of @-names, ANSI
// colour sequences for "@X" codes, cursor positioning ("@POS:", "@->") and the step
// markers that note where the remote display shows each step's result. In display mode
// the translation also writes the line into the display window as it goes.
//
// The translator knows nothing of the program that uses it: each program fills the
// context (templateContext()) and hands over the values of the file in hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace krv {

// The values of the upload in hand that the file variables show.
struct TemplateFile {
    std::string name;  // base name
    std::string oldExt;
    std::string newExt;
    std::int64_t originalSize = 0;
    std::int64_t newSize = 0;
    std::int32_t fileCount = 0;
    int dupPercent = 0;
    int exeDupPercent = 0;
    std::int32_t newestDate = 0;  // DOS date words
    std::int32_t oldestDate = 0;
    std::int32_t ageMonths = 0;
    std::int64_t totalBytes = 0;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    std::int32_t colorBits = 0;  // colours = 2 to this power
    bool gifLite = false;
    std::string failText;  // the reason text of the upload's result
};

// The values of the moment that do not belong to a file.
struct TemplateContext {
    char mode = 0;  // processing mode letter: 'U', 'T' and 'A' have names
    std::string bbsName;
    std::string sysopName;
    std::string userName;
    std::string firstName;
    std::uint32_t conference = 0;
    std::int32_t carrier = 0;  // 0 for a local call
    bool graphics = false;     // the caller takes ANSI colours
    std::uint16_t node = 0;
    std::string operationText;  // "@OPTEXT@", set by the step in hand
    bool failText = true;       // "@FAILTEXT@" is known (krv2; the manager has none)
};
TemplateContext& templateContext();

// Where the step markers were found: 1-based row and column of the display window's
// cursor (0, 0 while a marker has not been seen).
struct StepPosition {
    int row = 0;
    int col = 0;
};
inline constexpr int kStepSlots = 7;  // {FMT} {UNP} {CHK} {DUP} {AGE} {PCK} {MSC}
std::array<StepPosition, kStepSlots>& stepPositions();

// The colour state the "@X" codes work on; it lasts from one translation to the next.
struct ColourState {
    int foreground = 7;
    int background = 0;
    int savedForeground = 7;
    int savedBackground = 0;
};
ColourState& colourState();

// A translated line is used only up to this length; the working buffer holds
// kTemplateWorkBuffer bytes and a translation that would grow beyond it is stopped.
// A template file that cannot be opened (display, comment, message templates alike).
inline constexpr std::uint16_t kMsgTemplateOpen = 0xE1C1;  // "ss": template kind, path
inline constexpr const char* kMsgTemplateOpenText = "Can't open the %s template '%s'";

inline constexpr std::size_t kTemplateLineMax = 255;
inline constexpr std::size_t kTemplateWorkBuffer = 512;

// The program's version as "@VERSION@" shows it.
inline constexpr const char* kTemplateVersion = "2.27";

// Translates `line` in place. `file` may be null for templates without file variables
// (the file variables are then copied as text). With `display`, everything the line
// shows is also written into the kit's active window, which stands for the display
// window; step markers and "@POS:" read that window's cursor in either case. Returns
// false when the translation was too long: the warning has been reported and `line`
// is unchanged. A position code with a zero (or no number) empties the line.
bool translateTemplate(const TemplateFile* file, std::string& line, bool display);

// The number of colours of a picture with `bits` colour bits, held at the largest 64-bit
// value beyond it (a JPEG may claim 255 components of 255 bits each).
std::int64_t pictureColorCount(std::int32_t bits);
// A colour count written short, as @GSCOL@ shows it: 16M, 64K, or the number itself.
std::string shortColorCount(std::int64_t colors);

// -- the board's identity (the BBS name and the sysop's name)

inline constexpr const char* kIdentityFileName = "KRV.ID";
// Longest name kept from the identity file, in characters.
inline constexpr std::size_t kIdentityNameMax = 60;

struct Identity {
    std::string bbsName;
    std::string sysopName;
};

// The first two lines of KRV.ID in `programDir` (ending in '/'): the BBS name and the
// sysop's name. A missing file or line gives empty names; control characters are
// dropped and a name is cut at kIdentityNameMax characters.
Identity readIdentity(const std::string& programDir);

// Writes KRV.ID in `directory` (ending in '/') beside the old one and puts it in its
// place. false with `error` when a name is refused (too long, a control character) or
// the file cannot be written (the old one then stays).
bool writeIdentity(const std::string& directory, const Identity& identity, std::string& error);

}  // namespace krv
