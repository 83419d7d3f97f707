#pragma once

#include <QByteArray>
#include <array>

/// The server side of the telnet protocol (RFC 854) for one connection. Parsing never touches I/O: received bytes
/// go in through receive(), the data bytes come back out, and every byte the server has to send (requests and
/// answers) collects in takeOutput(). Negotiates the way a Linux telnet daemon does: first the terminal options,
/// then the terminal type, then echo, suppress-go-ahead and window size.
class TelnetServer
{
public:
    /// Queues the first round of option requests. Call once, before receive().
    void start();

    /// Parses `bytes` (a read may end anywhere, even inside a command) and appends the data bytes to `data`, with
    /// IAC IAC turned into one 0xFF byte. Answers and further requests are queued for takeOutput().
    void receive(const QByteArray &bytes, QByteArray &data);

    /// Returns the bytes queued for the client since the last call and forgets them.
    QByteArray takeOutput();

    /// True once every request sent has been answered and, if the client agreed to send its terminal type, that
    /// type has arrived.
    bool negotiated() const { return m_round == Round::Done; }

    /// Stops waiting for answers: negotiated() is true from now on and no further rounds are started. Late answers
    /// are still parsed.
    void giveUp() { m_round = Round::Done; }

    /// The terminal type the client reported, empty when it did not.
    QByteArray terminalType() const { return m_terminalType; }

    /// Returns `text` with every 0xFF byte doubled, as data must be sent (RFC 854).
    static QByteArray escape(const QByteArray &text);

private:
    enum class State { Data, Iac, Will, Wont, Do, Dont, Sb, SbIac };
    enum class Round { Terminal, Echo, Done };

    // One option's state on each side, in the spirit of RFC 1143: `us` is what this server does (WILL/WONT),
    // `him` what the client does (DO/DONT); pending means a request went out and its answer has not come.
    struct Option
    {
        bool us = false;
        bool usPending = false;
        bool him = false;
        bool himPending = false;
    };

    void command(unsigned char verb, unsigned char option);
    void subnegotiation();
    void requestHim(unsigned char option);
    void requestUs(unsigned char option);
    void send(unsigned char verb, unsigned char option);
    void himEnabled(unsigned char option);
    bool waiting() const;
    void advance();

    State m_state = State::Data;
    Round m_round = Round::Terminal;
    std::array<Option, 256> m_options {};
    QByteArray m_sb;
    bool m_sbOverflow = false;
    bool m_awaitingType = false;
    QByteArray m_terminalType;
    QByteArray m_output;
};
