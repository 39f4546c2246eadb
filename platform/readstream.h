// Binary streams for reading a file that nobody may write while it is open (deny-write
// or exclusive sharing). Such a stream keeps its own position and the bytes it has read,
// so that seeking, telling and going back over bytes already read cost no system call,
// and each read is a pread() at the stream's position. Its descriptor is found with
// readStreamDescriptor(), since the stream itself has none.
#pragma once

#include <cstdio>

namespace krv::platform {

// A stream that owns `fd` (closed by fclose). nullptr with errno set on failure; the
// descriptor is then left open for the caller. The stream keeps its own buffer: it is
// not made unbuffered.
FILE* openReadStream(int fd);

// The descriptor under a stream from openReadStream, else -1.
int readStreamDescriptor(FILE* stream);

}  // namespace krv::platform
