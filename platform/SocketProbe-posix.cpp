#include "SocketProbe.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>

PeerState probePeer(NativeSocket socket)
{
    if (socket < 0)
        return PeerState::Closed;
        // A FIN or RST queued behind data shows in the TCP state, which a peek at the data could not see past.
#ifdef TCP_INFO
    tcp_info info {};
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
        return info.tcpi_state == TCP_ESTABLISHED ? PeerState::Open : PeerState::Closed;
#endif
    char byte = 0;
    const ssize_t n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return PeerState::Closed;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return PeerState::Closed;
    return PeerState::Open;
}

std::size_t socketUnacknowledgedBytes(NativeSocket socket)
{
    if (socket < 0)
        return 0;
#ifdef TIOCOUTQ
    // On Linux the send queue's length: bytes not yet acknowledged by the peer, plus those not yet sent.
    int queued = 0;
    if (ioctl(socket, TIOCOUTQ, &queued) == 0 && queued > 0)
        return static_cast<std::size_t>(queued);
#endif
    return 0;
}
