#include "TelnetCodec.h"

namespace {

bool weAccept(std::uint8_t option)
{
    return option == TelnetCodec::OptTerminalType;
}

bool serverMay(std::uint8_t option)
{
    return option == TelnetCodec::OptEcho || option == TelnetCodec::OptSuppressGoAhead;
}

void reply(std::string &replies, std::uint8_t verb, std::uint8_t option)
{
    replies.push_back(static_cast<char>(TelnetCodec::IAC));
    replies.push_back(static_cast<char>(verb));
    replies.push_back(static_cast<char>(option));
}

} // namespace

void TelnetCodec::receive(std::string_view bytes, std::string &text, std::string &replies)
{
    for (const char ch : bytes) {
        const auto byte = static_cast<std::uint8_t>(ch);
        switch (m_state) {
        case State::Data:
        case State::DataCr:
            if (byte == IAC) {
                m_state = State::Iac;
                break;
            }
            // RFC 854: CR NUL stands for a bare CR; the NUL is padding, not text.
            if (!(byte == 0 && m_state == State::DataCr))
                text.push_back(ch);
            m_state = byte == '\r' ? State::DataCr : State::Data;
            break;
        case State::Iac:
            if (byte == IAC) {
                text.push_back(ch);
                m_state = State::Data;
            } else {
                m_commandSeen = true;
                command(byte);
            }
            break;
        case State::Will:
        case State::Wont:
        case State::Do:
        case State::Dont:
            negotiate(m_state, byte, replies);
            m_state = State::Data;
            break;
        case State::SbOption:
            m_sbOption = byte;
            if (byte == IAC) {
                // IAC SB IAC ...: an empty subnegotiation; let the IAC close it.
                m_sbOption = 0;
                m_state = State::SbIac;
            } else {
                m_state = State::Sb;
            }
            break;
        case State::Sb:
            if (byte == IAC)
                m_state = State::SbIac;
            else if (m_subnegotiation.size() < kMaxSubnegotiation)
                m_subnegotiation.push_back(ch);
            else
                m_sbOverflow = true;
            break;
        case State::SbIac:
            if (byte == IAC) {
                if (m_subnegotiation.size() < kMaxSubnegotiation)
                    m_subnegotiation.push_back(ch);
                else
                    m_sbOverflow = true;
                m_state = State::Sb;
            } else if (byte == SE) {
                endSubnegotiation(replies);
                m_state = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished (as libtelnet and BSD telnet do); the
                // command itself still counts.
                m_subnegotiation.clear();
                m_sbOverflow = false;
                command(byte);
            }
            break;
        }
    }
}

void TelnetCodec::command(std::uint8_t byte)
{
    switch (byte) {
    case WILL:
        m_state = State::Will;
        break;
    case WONT:
        m_state = State::Wont;
        break;
    case DO:
        m_state = State::Do;
        break;
    case DONT:
        m_state = State::Dont;
        break;
    case SB:
        m_subnegotiation.clear();
        m_sbOverflow = false;
        m_state = State::SbOption;
        break;
    default:
        // NOP, GA, DM, AYT and the rest carry nothing a line-oriented client acts on; a stray SE is ignored too.
        m_state = State::Data;
        break;
    }
}

void TelnetCodec::negotiate(State verb, std::uint8_t option, std::string &replies)
{
    // RFC 1143, for a side that never initiates: a request for what is already in force, or a refusal of what is
    // already off, needs no answer. Beyond it, a refusal is sent once per option, so a server repeating a request
    // we declined cannot draw an endless stream of refusals.
    switch (verb) {
    case State::Do:
        if (m_local[option] == Yes || m_localRefused[option])
            return;
        if (weAccept(option)) {
            m_local[option] = Yes;
            reply(replies, WILL, option);
        } else {
            m_localRefused[option] = true;
            reply(replies, WONT, option);
        }
        return;
    case State::Dont:
        if (m_local[option] == Yes) {
            m_local[option] = No;
            reply(replies, WONT, option);
        }
        return;
    case State::Will:
        if (m_remote[option] == Yes || m_remoteRefused[option])
            return;
        if (serverMay(option)) {
            m_remote[option] = Yes;
            reply(replies, DO, option);
        } else {
            m_remoteRefused[option] = true;
            reply(replies, DONT, option);
        }
        return;
    case State::Wont:
        if (m_remote[option] == Yes) {
            m_remote[option] = No;
            reply(replies, DONT, option);
        }
        return;
    default:
        return;
    }
}

void TelnetCodec::endSubnegotiation(std::string &replies)
{
    const bool sendRequested
        = !m_sbOverflow && m_subnegotiation.size() == 1 && static_cast<std::uint8_t>(m_subnegotiation[0]) == TtypeSend;
    // RFC 1091: answer SEND only once we have agreed to TERMINAL-TYPE.
    if (m_sbOption == OptTerminalType && sendRequested && m_local[OptTerminalType] == Yes) {
        replies.push_back(static_cast<char>(IAC));
        replies.push_back(static_cast<char>(SB));
        replies.push_back(static_cast<char>(OptTerminalType));
        replies.push_back(static_cast<char>(TtypeIs));
        replies.append(kTerminalType);
        replies.push_back(static_cast<char>(IAC));
        replies.push_back(static_cast<char>(SE));
    }
    m_subnegotiation.clear();
    m_sbOverflow = false;
}

std::string TelnetCodec::encode(std::string_view data)
{
    std::string out;
    out.reserve(data.size());
    for (const char ch : data)
        encode(ch, out);
    return out;
}

void TelnetCodec::encode(char ch, std::string &out)
{
    out.push_back(ch);
    if (static_cast<std::uint8_t>(ch) == IAC)
        out.push_back(ch);
}
