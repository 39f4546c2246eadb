// The remote user display on the caller's terminal, the COM port it goes through, and
// its local copy in the "Remote User Display" window.
#pragma once

#include <array>
#include <string>

#include "platform/serial.h"
#include "processor/fileentry.h"
#include "ui/kit.h"

namespace krv {

inline constexpr int kRemoteNoMemory = 110;
inline constexpr int kRemotePortFailed = 121;
inline constexpr int kTemplateMissing = 150;
inline constexpr int kTemplateMalformed = 151;

// The display template's own message, with the argument kinds its text must consume.
inline constexpr std::uint16_t kMsgTemplateFormat = 0xE1C2;  // "s": section
inline constexpr const char* kMsgTemplateFormatText = "Display template %s section is invalid";

// The step slots of the display (the order of DisplayItem) and the slot where the
// caller's cursor goes after the form.
inline constexpr int kDisplaySlots = 8;
inline constexpr int kCursorSlot = 7;
inline constexpr int kMaxFormLines = 18;
inline constexpr std::size_t kResponseTextMax = 49;
// The local window: screen rows 4 to 24, the full width.
inline constexpr int kRemoteWindowTop = 4;
inline constexpr int kRemoteWindowBottom = 24;

struct DisplaySlot {
    int row = 0;     // 1-based, 0 = no marker seen
    int column = 0;  // 1-based
    std::string passText;
    std::string failText;
};

struct RemoteDisplay {
    ui::WindowId window = 0;
    platform::ComPort port;
    std::array<DisplaySlot, kDisplaySlots> slots;
    // Why the port is no longer written ("" while it is); the local window goes on.
    std::string portEnded;
    // The upload whose set the display shows (its items are translated with it).
    FileEntry entry;
    bool haveEntry = false;
};
RemoteDisplay& remoteDisplay();

// Turns one line into what the caller is sent and writes it into the local window as it
// goes: the template translator in display mode, with the local window lent as the
// active one (the processing window stays on top), so that its step markers note the
// local window's cursor and "@->" codes place both cursors.
using DisplayTranslator = std::string (*)(const FileEntry* entry, const std::string& line);
void setDisplayTranslator(DisplayTranslator translator);  // nullptr: the template translator
std::string templateDisplayTranslation(const FileEntry* entry, const std::string& line);

// Writes `text` into the local window at its cursor, as the kit prints.
void writeLocalDisplay(std::string_view text);
// Moves the local window's cursor (0-based, kept inside the window).
void moveLocalDisplay(int row, int column);
// The local window's cursor (0-based row and column inside it).
struct LocalCursor {
    int row = 0;
    int column = 0;
};
LocalCursor localDisplayCursor();

// Whether the modem reports a carrier; tests stand in for a modem here.
using CarrierProbe = bool (*)(const platform::ComPort& port);
void setCarrierProbe(CarrierProbe probe);  // nullptr: the port's own signal

// Opens the COM port (unless local) and the "Remote User Display" window, and sets the
// run state's port mode; the window that was active before (the Startup box) is active
// again on return. 0, kRemoteNoMemory or kRemotePortFailed.
int openRemoteDisplay(bool local);

// Formats a line (at most 255 characters). With an entry it is translated (and so shown
// in the local window); without one it goes to the port only. The port is written only
// while the carrier is present.
void sendDisplay(const FileEntry* entry, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void sendDisplayText(const FileEntry* entry, const std::string& text);

// The first existing file of base + language, base (language only when it begins with
// '.'; failed uploads try base + result tag first).
std::string completeTemplateName(const std::string& base, int result, const std::string& language);

// Reads the display template for this set: draws its form (at most kMaxFormLines lines)
// and fills the slots' texts. 0, kTemplateMissing or kTemplateMalformed.
int readDisplayTemplate(const FileEntry* entry);

// Shutdown: sends the caller's cursor below the display (the position the template
// reader saved) and places the local copy's cursor there too.
void parkRemoteCursor();

// Shutdown: closes the port handle opened by openRemoteDisplay (nothing when local).
void closeRemotePort();

}  // namespace krv
