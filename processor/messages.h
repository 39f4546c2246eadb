// The messages an upload leaves in the BBS's message base: one to the caller and one to
// the sysop, filled from the sysop's message templates and handed to the configured
// message insertion program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "processor/fileentry.h"

namespace krv {

inline constexpr int kMessageNoTemplate = 170;
inline constexpr int kMessageNoWorkFile = 171;

// What the insertion program's message base holds at most; a longer value from a
// template or the drop file is cut to it.
inline constexpr std::size_t kMessageToMax = 35;
inline constexpr std::size_t kMessageFromMax = 31;
inline constexpr std::size_t kMessageOptionMax = 31;
inline constexpr const char* kMessageDefaultSender = "Korvane";
inline constexpr const char* kMessageSysop = "SYSOP";

// The header of a message template with the defaults for `toName`.
struct MessageHeader {
    std::uint32_t conference = 0;
    std::string to;
    std::string from = kMessageDefaultSender;
    std::string option;
};

// Takes one template line as a header line when it is one ("MSG_CONF", "MSG_TO_NAME",
// "MSG_FROM_NAME", "MSG_OPT" and its value); other lines leave `header` as it was.
void readMessageHeaderLine(const std::string& line, MessageHeader& header);

// The message from template `templateBase` (completed with the entry's result tag and
// the caller's language) to `toName`: the body for the entry's result goes into the
// node's message work file, "@DESC@" lines become `descLines` (each ending in '\n'),
// and the insertion program is started directly with the conference, addressee,
// sender, work file and option text as single arguments. 0 (also for an empty
// `templateBase`, a template without the body in use, or no addressee at all),
// kMessageNoTemplate or kMessageNoWorkFile (reported).
int insertMessage(const std::string& templateBase, const std::string& toName,
                  const FileEntry& entry, const std::vector<std::string>& descLines);

}  // namespace krv
