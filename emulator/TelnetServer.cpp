/*
 * Runs the server side of telnet option negotiation as a state machine fed with raw bytes.
 * receive() separates the client's text from commands, command() settles options, and
 * subnegotiation() takes the terminal type. Replies and requests collect in m_output until
 * takeOutput() fetches them, so the caller has to do that after start() and after receive().
 * start() opens a first round of requests; once waiting() finds nothing open, advance() sends a
 * second round and later marks the negotiation done.
 */
#include "TelnetServer.h"

namespace {

constexpr unsigned char kSe = 240;
constexpr unsigned char kSb = 250;
constexpr unsigned char kWill = 251;
constexpr unsigned char kWont = 252;
constexpr unsigned char kDo = 253;
constexpr unsigned char kDont = 254;
constexpr unsigned char kIac = 255;

constexpr unsigned char kEcho = 1; // RFC 857
constexpr unsigned char kSuppressGoAhead = 3; // RFC 858
constexpr unsigned char kTerminalType = 24; // RFC 1091
constexpr unsigned char kWindowSize = 31; // RFC 1073
constexpr unsigned char kTerminalSpeed = 32; // RFC 1079
constexpr unsigned char kDisplayLocation = 35; // RFC 1096
constexpr unsigned char kNewEnviron = 39; // RFC 1572

constexpr unsigned char kTypeIs = 0;
constexpr unsigned char kTypeSend = 1;

// A subnegotiation longer than this is dropped whole; a terminal type is at most 40 characters (RFC 1091).
constexpr qsizetype kMaxSubnegotiation = 256;

bool weDo(unsigned char option)
{
    return option == kEcho || option == kSuppressGoAhead;
}

// Decides only about options the client offers unasked. A WILL that answers our own DO is not
// checked against this list.
bool clientMay(unsigned char option)
{
    return option == kTerminalType || option == kWindowSize || option == kTerminalSpeed || option == kDisplayLocation
        || option == kNewEnviron;
}

} // namespace

// Each request sets himPending, which holds advance() back until the client has answered them all.
void TelnetServer::start()
{
    requestHim(kTerminalType);
    requestHim(kTerminalSpeed);
    requestHim(kDisplayLocation);
    requestHim(kNewEnviron);
}

// m_state and m_sb last across calls, so a command may be split between two reads. The bytes 255
// 251 24 pass through Iac and Will to command(kWill, 24) and add nothing to `data`.
void TelnetServer::receive(const QByteArray &bytes, QByteArray &data)
{
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (m_state) {
        case State::Data:
            if (c == kIac)
                m_state = State::Iac;
            else
                data.append(ch);
            break;
        case State::Iac:
            // Set first, so that a command without a branch below ends after its one byte;
            // branches that need more bytes overwrite it.
            m_state = State::Data;
            if (c == kIac)
                data.append(ch);
            else if (c == kWill)
                m_state = State::Will;
            else if (c == kWont)
                m_state = State::Wont;
            else if (c == kDo)
                m_state = State::Do;
            else if (c == kDont)
                m_state = State::Dont;
            else if (c == kSb) {
                m_state = State::Sb;
                m_sb.clear();
                m_sbOverflow = false;
            }
            // NOP, AYT, IP, a stray SE and the rest mean nothing to a login service and are dropped.
            break;
        case State::Will:
        case State::Wont:
        case State::Do:
        case State::Dont:
            // The verb is derived from m_state, so the state may be reset only after this call.
            command(m_state == State::Will       ? kWill
                        : m_state == State::Wont ? kWont
                        : m_state == State::Do   ? kDo
                                                 : kDont,
                    c);
            m_state = State::Data;
            break;
        case State::Sb:
            if (c == kIac)
                m_state = State::SbIac;
            else if (m_sb.size() < kMaxSubnegotiation)
                m_sb.append(ch);
            else
                m_sbOverflow = true;
            break;
        case State::SbIac:
            if (c == kIac) {
                m_state = State::Sb;
                if (m_sb.size() < kMaxSubnegotiation)
                    m_sb.append(ch);
                else
                    m_sbOverflow = true;
            } else if (c == kSe) {
                m_state = State::Data;
                if (!m_sbOverflow)
                    subnegotiation();
            } else {
                // IAC and anything but SE or IAC inside a subnegotiation breaks it off (RFC 855); the byte is read
                // as the command it starts.
                m_state = State::Iac;
                // Recurses one level at most: the byte is handled in State::Iac, which does not
                // lead back here, and the outer loop goes on from the state it leaves.
                receive(QByteArray(1, ch), data);
            }
            break;
        }
    }
    advance();
}

QByteArray TelnetServer::takeOutput()
{
    QByteArray out;
    out.swap(m_output);
    return out;
}

// Meant for text only. Output from takeOutput() already holds finished commands, whose leading 255
// must stay single.
QByteArray TelnetServer::escape(const QByteArray &text)
{
    QByteArray out = text;
    out.replace(QByteArray(1, char(kIac)), QByteArray(2, char(kIac)));
    return out;
}

void TelnetServer::command(unsigned char verb, unsigned char option)
{
    // Every branch answers only a change of state, so two sides can never bounce a request between them
    // (RFC 854, "rules" for option negotiation; RFC 1143).
    Option &o = m_options[option];
    switch (verb) {
    case kWill:
        // A WILL that answers our DO needs no reply, only the flag cleared. An unasked WILL 31
        // gets DO 31, and a repeated one for an option already on gets nothing.
        if (o.himPending) {
            o.himPending = false;
            o.him = true;
            himEnabled(option);
        } else if (!o.him) {
            if (clientMay(option)) {
                o.him = true;
                send(kDo, option);
                himEnabled(option);
            } else {
                send(kDont, option);
            }
        }
        break;
    case kWont:
        if (o.himPending)
            o.himPending = false;
        else if (o.him)
            send(kDont, option);
        o.him = false;
        // A client that refuses or turns off this option will send no type, so the wait for it has
        // to end here or waiting() would stay true.
        if (option == kTerminalType)
            m_awaitingType = false;
        break;
    case kDo:
        // The same scheme for options on our side. If an early DO 1 is accepted here,
        // requestUs(kEcho) later finds `us` set and sends nothing.
        if (o.usPending) {
            o.usPending = false;
            o.us = true;
        } else if (!o.us) {
            if (weDo(option)) {
                o.us = true;
                send(kWill, option);
            } else {
                send(kWont, option);
            }
        }
        break;
    case kDont:
        if (o.usPending)
            o.usPending = false;
        else if (o.us)
            send(kWont, option);
        o.us = false;
        break;
    }
}

void TelnetServer::himEnabled(unsigned char option)
{
    if (option != kTerminalType)
        return;
    // RFC 1091: the client sends its type only when asked with SEND.
    m_output.append(char(kIac)).append(char(kSb)).append(char(kTerminalType)).append(char(kTypeSend));
    m_output.append(char(kIac)).append(char(kSe));
    // Keeps waiting() true although the option itself is settled, so that the second round waits
    // for the type as well.
    m_awaitingType = true;
}

void TelnetServer::subnegotiation()
{
    // m_sb holds the option, the IS byte and then the name: 24, 0 and "vt100" store "vt100". The
    // size is tested first because a subnegotiation may be empty.
    if (m_sb.size() >= 2 && static_cast<unsigned char>(m_sb[0]) == kTerminalType
        && static_cast<unsigned char>(m_sb[1]) == kTypeIs) {
        m_terminalType = m_sb.mid(2);
        m_awaitingType = false;
    }
    // Window size, speed, display and environment reports are accepted and not used.
}

void TelnetServer::requestHim(unsigned char option)
{
    Option &o = m_options[option];
    if (o.him || o.himPending)
        return;
    // Lets command() tell the client's reply from an offer of its own.
    o.himPending = true;
    send(kDo, option);
}

void TelnetServer::requestUs(unsigned char option)
{
    Option &o = m_options[option];
    if (o.us || o.usPending)
        return;
    o.usPending = true;
    send(kWill, option);
}

void TelnetServer::send(unsigned char verb, unsigned char option)
{
    m_output.append(char(kIac)).append(char(verb)).append(char(option));
}

// There is no time limit here: a client that leaves a request unanswered keeps this true.
bool TelnetServer::waiting() const
{
    if (m_awaitingType)
        return true;
    for (const Option &o : m_options) {
        if (o.usPending || o.himPending)
            return true;
    }
    return false;
}

void TelnetServer::advance()
{
    if (m_round == Round::Done || waiting())
        return;
    if (m_round == Round::Terminal) {
        m_round = Round::Echo;
        requestUs(kEcho);
        requestUs(kSuppressGoAhead);
        requestHim(kWindowSize);
        // Options already on are not requested again. If that leaves nothing pending, no reply is
        // due that would bring control back here, so the negotiation ends at once.
        if (!waiting())
            m_round = Round::Done;
    } else {
        m_round = Round::Done;
    }
}
