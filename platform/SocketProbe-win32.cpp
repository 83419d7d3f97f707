#include "SocketProbe.h"

#include <cstring>
#include <type_traits>
#include <vector>
// clang-format off
// In this order: the SDK's iphlpapi.h and mstcpip.h use the Winsock types without including their header (MinGW's
// include it themselves, so a build here would not notice).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>
// clang-format on

static_assert(std::is_same_v<SOCKET, NativeSocket>, "NativeSocket must be the system's SOCKET");

namespace {

/// The system's table of TCP connections of one address family (MIB_TCPTABLE_OWNER_PID or MIB_TCP6TABLE_OWNER_PID),
/// or an empty buffer when it cannot be had.
std::vector<char> connectionTable(ULONG family)
{
    std::vector<char> table;
    DWORD size = 0;
    // Every row, listening sockets too: Wine lists no rows at all for the class of connections only.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                                 TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == NO_ERROR)
            return table;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            break;
        // Connections may come and go between the two calls: leave some room.
        table.resize(size + 16 * sizeof(MIB_TCP6ROW_OWNER_PID));
        size = static_cast<DWORD>(table.size());
    }
    return {};
}

bool samePort(DWORD tablePort, u_short socketPort)
{
    // The table holds the port in network order in the low 16 bits.
    return static_cast<u_short>(tablePort) == socketPort;
}

/// The state of the first row of the family's table (Table: MIB_TCPTABLE_OWNER_PID or MIB_TCP6TABLE_OWNER_PID) that
/// `matches`, or 0 when none does.
template<class Table, class Match> DWORD stateInTable(ULONG family, Match matches)
{
    const std::vector<char> buffer = connectionTable(family);
    if (buffer.empty())
        return 0;
    const auto *table = reinterpret_cast<const Table *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (matches(table->table[i]))
            return table->table[i].dwState;
    }
    return 0;
}

/// The connection's TCP state as the system's table of connections lists it (MIB_TCP_STATE_...), or 0 when it is
/// not listed there (a reset connection is gone from it).
DWORD listedState(SOCKET socket)
{
    sockaddr_storage local {};
    sockaddr_storage remote {};
    int localLength = sizeof local;
    int remoteLength = sizeof remote;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&local), &localLength) != 0
        || getpeername(socket, reinterpret_cast<sockaddr *>(&remote), &remoteLength) != 0
        || local.ss_family != remote.ss_family)
        return 0;
    if (local.ss_family == AF_INET) {
        const auto &l = reinterpret_cast<const sockaddr_in &>(local);
        const auto &r = reinterpret_cast<const sockaddr_in &>(remote);
        return stateInTable<MIB_TCPTABLE_OWNER_PID>(AF_INET, [&](const MIB_TCPROW_OWNER_PID &row) {
            return row.dwLocalAddr == l.sin_addr.s_addr && samePort(row.dwLocalPort, l.sin_port)
                && row.dwRemoteAddr == r.sin_addr.s_addr && samePort(row.dwRemotePort, r.sin_port);
        });
    }
    if (local.ss_family == AF_INET6) {
        const auto &l = reinterpret_cast<const sockaddr_in6 &>(local);
        const auto &r = reinterpret_cast<const sockaddr_in6 &>(remote);
        return stateInTable<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, [&](const MIB_TCP6ROW_OWNER_PID &row) {
            return std::memcmp(row.ucLocalAddr, &l.sin6_addr, sizeof row.ucLocalAddr) == 0
                && samePort(row.dwLocalPort, l.sin6_port)
                && std::memcmp(row.ucRemoteAddr, &r.sin6_addr, sizeof row.ucRemoteAddr) == 0
                && samePort(row.dwRemotePort, r.sin6_port);
        });
    }
    return 0;
}

} // namespace

PeerState probePeer(NativeSocket socket)
{
    if (socket == INVALID_SOCKET)
        return PeerState::Closed;
    // Winsock has no non-blocking flag for a single call, so the poll says first whether a peek would return at
    // once. It reports a reset, and a close with nothing before it to read.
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
        return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS ? PeerState::Open
                                                                                       : PeerState::Closed;
    }
    // Data waits. A FIN queued behind it shows in neither the poll nor the peek, but in the TCP state the system
    // lists for the connection.
    const DWORD state = listedState(socket);
    return state == 0 || state == MIB_TCP_STATE_ESTAB ? PeerState::Open : PeerState::Closed;
}

std::size_t socketUnacknowledgedBytes(NativeSocket socket)
{
    if (socket == INVALID_SOCKET)
        return 0;
    // Windows 10 1703 and later count the bytes sent and not yet acknowledged; older systems (and Wine) refuse the
    // call and cannot tell, as a POSIX system without a send-queue count cannot: 0 then, as there. Bytes the system
    // holds and has not sent at all are not counted; a graceful close still sends them.
    DWORD version = 0;
    TCP_INFO_v0 info {};
    DWORD size = 0;
    if (WSAIoctl(socket, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &size, nullptr, nullptr) != 0
        || size < sizeof info)
        return 0;
    return info.BytesInFlight;
}
