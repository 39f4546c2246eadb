// The BBS drop file (PCBOARD.SYS or DOOR.SYS in the current directory) and the online
// user it describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

struct RunState;
struct ConfigRecord;

// The caller on line, as the drop file tells it (or the local upload start-up fills in).
struct OnlineUser {
    std::string userName;   // upper case, trailing blanks removed
    std::string firstName;  // first word, first letter as is, the rest lower case
    bool localCall = false;
    int graphics = 0;  // 1 on, 0 off
    bool ansi = false;
    std::uint32_t conference = 0;
    std::string language;  // e.g. ".DEU"; empty with DOOR.SYS
    std::int32_t comPort = 0;
    std::int32_t connectSpeed = 0;  // bps; 0 for a local call
};

inline OnlineUser& onlineUser() {
    static OnlineUser user;
    return user;
}

inline constexpr int kDropFileMissing = 122;

// PCBOARD.SYS: the part read in one piece; DOOR.SYS: the last line that is read.
inline constexpr std::size_t kPcboardSysHead = 144;
inline constexpr int kDoorSysLines = 39;
inline constexpr std::size_t kDoorSysLineMax = 254;

// What one drop file says, before the command line's own values are weighed against it.
// Every field has a defined value whatever the file held; what was missing or could not
// be read is described in `notes` (lines for the run log).
struct DropFileValues {
    std::string userName;    // cleaned: upper case, no control characters, trimmed
    std::string language;    // empty unless it is a plain extension such as ".DEU"
    std::uint16_t node = 0;  // 0: the file names none
    int comPort = 0;         // 0: none (a local call)
    int graphics = 0;
    bool ansi = false;                 // the file's own ANSI flag
    bool ansiFollowsGraphics = false;  // DOOR.SYS: graphics on means ANSI on
    std::uint32_t conference = 0;
    std::int32_t connectSpeed = 0;
    bool localSpeed = false;  // PCBOARD.SYS speed field "Local"
    std::vector<std::string> notes;
};

// `head`: the file's first bytes (up to kPcboardSysHead); `tail`: its last two bytes
// (fewer for a shorter file), where the node number is when byte 111 is 0xFF.
DropFileValues parsePcboardSys(std::string_view head, std::string_view tail);
// The text of a DOOR.SYS file (line ends CR LF or LF).
DropFileValues parseDoorSys(std::string_view text);

// Fills onlineUser() from `values`, and the run's node, COM port and graphics where the
// command line left them open; a local call switches the remote display off.
void applyDropFile(const DropFileValues& values, RunState& run, ConfigRecord& cfg);

// The first name of a user name: its first word (up to 15 characters), the first
// character as it is and the rest in lower case.
std::string firstNameOf(const std::string& userName);

// Reads the configured drop file into onlineUser(); fills the run state's node, COM port
// and graphics where the command line left them open and may switch the remote display
// off. 0, or kDropFileMissing after reporting "Can't locate drop file". What the file
// lacked is kept for the run log (logDropFileNotes), which is not open yet.
int readDropFile();

// Writes the notes of the last readDropFile to the run log, once.
void logDropFileNotes();

}  // namespace krv
