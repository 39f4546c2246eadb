// Result lines for the system log: with KRV_SYSLOG=1 each upload's result line also goes
// to journald or the syslog daemon, in UTF-8, tagged with the program and the node. The
// disk log stays as it is (code page 437, CR LF) for the BBS's own tools.
#pragma once

#include <string>

namespace krv {

// The system log's socket: /dev/log for KRV_SYSLOG=1, the value itself when it is an
// absolute path (a daemon listening elsewhere), "" when no system log is wanted. Read once.
const std::string& systemLogSocket();

// The code page 437 text as UTF-8; control characters other than tab become blanks and a
// final line break is dropped.
std::string systemLogText(const std::string& cp437);

// Sends "node TAG: line" to the system log under `program` when it is wanted. A system
// log that cannot be reached is noted once in the run log; the run goes on.
void systemLogResult(const char* program, const std::string& nodeTag, const std::string& line,
                     bool failure);

}  // namespace krv
