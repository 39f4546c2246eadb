// DOS text streams over a descriptor: '\n' is written as CR LF; reading turns CR LF and
// LF into '\n' and drops a Ctrl-Z that ends the file. Positions are byte offsets in
// the file, so rewinding and seeking to the end work as on a binary stream.
#pragma once

#include <cstdio>

namespace krv::platform {

// A stream that owns `fd` (closed by fclose). nullptr with errno set on failure; the
// descriptor is then left open for the caller.
FILE* openTextStream(int fd, bool readable, bool writable);

}  // namespace krv::platform
