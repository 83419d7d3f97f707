#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The client side of the telnet protocol (RFC 854) as a pure parser: bytes from the server go in, the text they
/// carry and the replies the client owes come out. It touches no socket, so one instance serves one connection and
/// keeps its state across reads: a command split between two reads parses as if it had come in one.
///
/// Options are answered in the manner of RFC 1143: the client agrees to TERMINAL-TYPE (RFC 1091, reporting "dumb")
/// and lets the server ECHO and SUPPRESS-GO-AHEAD; every other option is refused once, and a repeated request or a
/// WONT/DONT for an option already off gets no answer, so no exchange can loop.
class TelnetCodec
{
public:
    /// Bytes a subnegotiation may hold; the rest of a longer one is dropped.
    static constexpr std::size_t kMaxSubnegotiation = 1024;
    /// What the client reports as its terminal type.
    static constexpr std::string_view kTerminalType = "dumb";

    enum : std::uint8_t {
        SE = 240,
        NOP = 241,
        SB = 250,
        WILL = 251,
        WONT = 252,
        DO = 253,
        DONT = 254,
        IAC = 255,
    };
    enum : std::uint8_t {
        OptEcho = 1,
        OptSuppressGoAhead = 3,
        OptTerminalType = 24,
    };
    /// TERMINAL-TYPE subnegotiation codes (RFC 1091).
    enum : std::uint8_t { TtypeIs = 0, TtypeSend = 1 };

    /// Parses `bytes`, appending the data they carry to `text` and the bytes to send back to `replies`.
    /// `text` grows by at most bytes.size(); nothing of a subnegotiation ever reaches it.
    void receive(std::string_view bytes, std::string &text, std::string &replies);

    /// True once any telnet command (an IAC sequence other than IAC IAC) has been received.
    bool commandSeen() const { return m_commandSeen; }

    /// Whether the client has agreed to perform `option` itself (WILL sent and in force).
    bool localEnabled(std::uint8_t option) const { return m_local[option] == Yes; }
    /// Whether the client has agreed that the server performs `option` (DO sent and in force).
    bool remoteEnabled(std::uint8_t option) const { return m_remote[option] == Yes; }

    /// Bytes held for an unfinished subnegotiation; never more than kMaxSubnegotiation.
    std::size_t bufferedBytes() const { return m_subnegotiation.size(); }

    /// Encodes outgoing data: every data byte 0xFF is doubled, as RFC 854 requires.
    static std::string encode(std::string_view data);
    /// Appends one data byte to `out` as encode() would, for a client that collects its output byte by byte.
    static void encode(char ch, std::string &out);

private:
    enum class State { Data, DataCr, Iac, Will, Wont, Do, Dont, SbOption, Sb, SbIac };
    // RFC 1143's WANTNO/WANTYES states never occur: the client only answers, it never asks.
    enum OptionState : std::uint8_t { No, Yes };

    void command(std::uint8_t byte);
    void negotiate(State verb, std::uint8_t option, std::string &replies);
    void endSubnegotiation(std::string &replies);

    State m_state = State::Data;
    bool m_commandSeen = false;
    std::array<OptionState, 256> m_local {};
    std::array<OptionState, 256> m_remote {};
    std::array<bool, 256> m_localRefused {};
    std::array<bool, 256> m_remoteRefused {};
    std::uint8_t m_sbOption = 0;
    bool m_sbOverflow = false;
    std::string m_subnegotiation;
};
