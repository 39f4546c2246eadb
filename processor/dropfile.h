// The BBS drop file (PCBOARD.SYS or DOOR.SYS in the current directory) and the online
// user it describes.
#pragma once

#include <cstdint>
#include <string>

namespace krv {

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

OnlineUser& onlineUser();

inline constexpr int kDropFileMissing = 122;

// Reads the configured drop file into onlineUser(); fills the run state's node, COM port
// and graphics where the command line left them open and may switch the remote display
// off. 0, or kDropFileMissing after reporting "Can't locate drop file".
int readDropFile();

}  // namespace krv
