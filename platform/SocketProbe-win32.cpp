#include "SocketProbe.h"

#include <type_traits>
#include <winsock2.h>

static_assert(std::is_same_v<SOCKET, NativeSocket>, "NativeSocket must be the system's SOCKET");

PeerState ProbePeer(NativeSocket socket)
{
    if (socket == INVALID_SOCKET)
        return PeerState::Closed;
    // Winsock has no non-blocking flag for a single call, so the poll says first whether a peek would return at
    // once. A graceful close is reported as a hang-up as soon as the FIN arrives, even while data waits before it,
    // and a reset as an error.
    WSAPOLLFD entry {};
    entry.fd = socket;
    entry.events = POLLRDNORM;
    if (WSAPoll(&entry, 1, 0) == SOCKET_ERROR)
        return PeerState::Closed;
    if (entry.revents & (POLLHUP | POLLERR | POLLNVAL))
        return PeerState::Closed;
    if (!(entry.revents & POLLRDNORM))
        return PeerState::Open;
    char byte = 0;
    const int n = recv(socket, &byte, 1, MSG_PEEK);
    if (n == 0)
        return PeerState::Closed;
    if (n == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINTR && error != WSAEINPROGRESS)
            return PeerState::Closed;
    }
    return PeerState::Open;
}

std::size_t UnacknowledgedBytes(NativeSocket)
{
    // Winsock offers no cheap count of unacknowledged bytes; a graceful close sends what is queued.
    return 0;
}
