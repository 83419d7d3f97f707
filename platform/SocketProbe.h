#pragma once

#include <cstddef>
#include <cstdint>

/// A connected stream socket as the operating system knows it: a file descriptor on POSIX systems, a SOCKET (an
/// unsigned pointer-sized integer) on Windows. Qt's socketDescriptor() converts to it with a static_cast, and Qt's
/// -1 for "no socket" becomes the system's own invalid value on both.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

/// What the system knows of the other end of a connection.
enum class PeerState {
    Open, ///< Connected; data may be waiting to be read.
    Closed, ///< The peer closed (also when its FIN waits behind data not yet read) or reset the connection, or the
            ///< handle is not a connected socket.
};

/// Asks the system about a connected stream socket without reading from it and without waiting: a socket library
/// learns of a close only when it next reads, while the system knows already. Nothing that waits to be read is
/// consumed.
PeerState probePeer(NativeSocket socket);

/// Bytes written to a connected stream socket that the peer has not acknowledged yet, without waiting; 0 when the
/// system cannot tell. Closing while the peer still has unread data on its way may reset the connection and lose it.
std::size_t socketUnacknowledgedBytes(NativeSocket socket);
