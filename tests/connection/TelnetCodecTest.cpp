/*
 * Feeds scripted telnet byte streams to TelnetCodec and checks three results: the text left once
 * commands are taken out, the reply bytes owed to the server, and whether a command was seen.
 * Every transcript in the table runs through whole() in one receive() call and through
 * byteByByte() in one-byte pieces, and both must match the same Result, so parser state has to
 * survive a split at any point. The other tests cover long floods, the buffer bound, the option
 * queries and encode().
 */
#include "TelnetCodec.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// Written as character escapes because 0xFF is an int of 255, which a braced list refuses to
// narrow where char is signed.
constexpr char IAC = '\xFF', DONT = '\xFE', DO = '\xFD', WONT = '\xFC', WILL = '\xFB', SB = '\xFA', SE = '\xF0';
constexpr char TTYPE = 24, ECHO = 1, SGA = 3, NAWS = 31, TSPEED = 32;

std::string cmd(char verb, char option)
{
    return { IAC, verb, option };
}

// The server's request for the terminal type: 1 after the option is SEND, and the 0 in the answer
// below is IS. That 0 is why braced lists are used, as a plain C literal would end there.
const std::string kSend = { IAC, SB, TTYPE, 1, IAC, SE };
const std::string kIsDumb = std::string { IAC, SB, TTYPE, 0 } + "dumb" + std::string { IAC, SE };

struct Result
{
    std::string text;
    std::string replies;
    bool commandSeen = false;

    bool operator==(const Result &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Result.
// PrintToString escapes control bytes, which keeps a failed comparison readable.
void PrintTo(const Result &r, std::ostream *os)
{
    *os << "text " << testing::PrintToString(r.text) << " replies " << testing::PrintToString(r.replies)
        << (r.commandSeen ? " command seen" : "");
}

Result whole(std::string_view input)
{
    TelnetCodec codec;
    Result r;
    codec.receive(input, r.text, r.replies);
    r.commandSeen = codec.commandSeen();
    return r;
}

Result byteByByte(std::string_view input)
{
    TelnetCodec codec;
    Result r;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The same two strings go into each call, so the expected totals come out only if
        // receive() appends and never clears them.
        codec.receive(input.substr(i, 1), r.text, r.replies);
        // Checked after each byte, so a buffer that overshoots and is emptied later still fails.
        // It is EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_LE(codec.bufferedBytes(), TelnetCodec::kMaxSubnegotiation);
    }
    r.commandSeen = codec.commandSeen();
    return r;
}

struct Transcript
{
    const char *name;
    std::string input;
    Result expected;
};

// What a Linux telnet daemon sends before its login prompt, and what a client that agrees only to the terminal type
// and to the server's echo and go-ahead suppression answers.
const std::string kDaemonOpening = cmd(WILL, 37) + cmd(WILL, 38) + cmd(DO, TTYPE) + cmd(DO, TSPEED) + cmd(DO, 35)
    + cmd(DO, 39) + cmd(DO, 36) + kSend + cmd(WILL, SGA) + cmd(DO, ECHO) + cmd(DO, 34) + cmd(DO, NAWS) + cmd(WILL, 5)
    + cmd(DO, 33) + cmd(WILL, ECHO) + cmd(DO, 6) + cmd(DO, 0) + "\r\nrouter login: ";
// Answers stand in the order of the requests. The two directions of an option are separate: DO
// ECHO asks this side to echo and gets WONT, while WILL ECHO offers the server's echo and gets DO.
const std::string kClientAnswers = cmd(DONT, 37) + cmd(DONT, 38) + cmd(WILL, TTYPE) + cmd(WONT, TSPEED) + cmd(WONT, 35)
    + cmd(WONT, 39) + cmd(WONT, 36) + kIsDumb + cmd(DO, SGA) + cmd(WONT, ECHO) + cmd(WONT, 34) + cmd(WONT, NAWS)
    + cmd(DONT, 5) + cmd(WONT, 33) + cmd(DO, ECHO) + cmd(WONT, 6) + cmd(WONT, 0);

// Replies follow changes of state, not requests: after WILL ECHO is accepted, two WONT ECHO give a
// single DONT. The padded SEND row starts with a valid request, so cutting it at the cap would
// wrongly answer it; it must be dropped whole. In the CR NUL row the s suffix keeps the embedded
// zeros, and the last NUL stays in the text because it follows LF, not CR.
std::vector<Transcript> transcripts()
{
    const std::string longSb = std::string { IAC, SB, TTYPE } + std::string(5000, 'x') + std::string { IAC, SE };
    return {
        { "plain text", "login: ", { "login: ", "", false } },
        { "IAC IAC is one data byte",
          "a\xFF\xFF"
          "b",
          { "a\xFF"
            "b",
            "", false } },
        { "terminal type", cmd(DO, TTYPE) + kSend, { "", cmd(WILL, TTYPE) + kIsDumb, true } },
        { "SEND before DO is ignored", kSend + cmd(DO, TTYPE), { "", cmd(WILL, TTYPE), true } },
        { "SEND after DONT is ignored",
          cmd(DO, TTYPE) + cmd(DONT, TTYPE) + kSend,
          { "", cmd(WILL, TTYPE) + cmd(WONT, TTYPE), true } },
        { "each SEND gets its answer",
          cmd(DO, TTYPE) + kSend + kSend,
          { "", cmd(WILL, TTYPE) + kIsDumb + kIsDumb, true } },
        { "repeated DO TTYPE answered once",
          cmd(DO, TTYPE) + cmd(DO, TTYPE) + cmd(DO, TTYPE),
          { "", cmd(WILL, TTYPE), true } },
        { "other options refused once",
          cmd(DO, NAWS) + cmd(DO, NAWS) + cmd(WILL, 200) + cmd(WILL, 200),
          { "", cmd(WONT, NAWS) + cmd(DONT, 200), true } },
        { "echo and go-ahead suppression accepted once",
          cmd(WILL, ECHO) + cmd(WILL, SGA) + cmd(WILL, ECHO) + cmd(WONT, ECHO) + cmd(WONT, ECHO),
          { "", cmd(DO, ECHO) + cmd(DO, SGA) + cmd(DONT, ECHO), true } },
        { "WONT and DONT for options off get no answer",
          cmd(WONT, 7) + cmd(DONT, 7) + cmd(DONT, TTYPE),
          { "", "", true } },
        { "other commands are dropped",
          "a"s + IAC + '\xF1' + "b" + IAC + '\xF9' + IAC + SE + "c",
          { "abc", "", true } },
        { "oversized subnegotiation dropped", cmd(DO, TTYPE) + longSb + "ok", { "ok", cmd(WILL, TTYPE), true } },
        { "SEND padded past the cap is no SEND",
          cmd(DO, TTYPE) + std::string { IAC, SB, TTYPE, 1 } + std::string(2000, '\1') + std::string { IAC, SE },
          { "", cmd(WILL, TTYPE), true } },
        { "unasked compression marker then text",
          std::string { IAC, SB, 86, IAC, SE } + "login: ",
          { "login: ", "", true } },
        { "empty and doubled-IAC subnegotiations",
          std::string { IAC, SB, IAC, SE, IAC, SB, TTYPE, IAC, IAC, IAC, SE } + "x",
          { "x", "", true } },
        { "command inside a subnegotiation ends it",
          std::string { IAC, SB, TTYPE, 1 } + cmd(DO, NAWS) + "x",
          { "x", cmd(WONT, NAWS), true } },
        { "CR NUL is a CR", "login:\r\0x\r\n\0"s, { "login:\rx\r\n\0"s, "", false } },
        { "daemon opening", kDaemonOpening, { "\r\nrouter login: ", kClientAnswers, true } },
    };
}

} // namespace

TEST(TelnetCodec, TranscriptsWholeAndOneByteAtATime)
{
    for (const Transcript &t : transcripts()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(whole(t.input), t.expected);
        EXPECT_EQ(byteByByte(t.input), t.expected);
    }
}

TEST(TelnetCodec, TenThousandRequestsGetOneAnswer)
{
    std::string input;
    for (int i = 0; i < 10000; ++i)
        input += cmd(DO, TTYPE) + cmd(DO, NAWS);
    // The 60000 bytes of input may produce only 6 bytes of reply. The outer parentheses keep the
    // macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(whole(input), (Result { "", cmd(WILL, TTYPE) + cmd(WONT, NAWS), true }));
}

TEST(TelnetCodec, UnendedSubnegotiationStaysBoundedAndNeverBecomesText)
{
    TelnetCodec codec;
    std::string text, replies;
    codec.receive(std::string { IAC, SB, TTYPE }, text, replies);
    for (int i = 0; i < 1000; ++i)
        codec.receive(std::string(10000, 'x'), text, replies);
    EXPECT_EQ(text, "");
    EXPECT_LE(codec.bufferedBytes(), TelnetCodec::kMaxSubnegotiation);
    // After ten million dropped bytes the codec must still recognise the end marker, or the
    // session would stay mute.
    codec.receive(std::string { IAC, SE } + "after", text, replies);
    EXPECT_EQ(text, "after");
    EXPECT_EQ(codec.bufferedBytes(), 0u);
}

TEST(TelnetCodec, AgreedOptionsAreQueryable)
{
    TelnetCodec codec;
    std::string text, replies;
    codec.receive(cmd(DO, TTYPE) + cmd(WILL, ECHO) + cmd(DO, NAWS), text, replies);
    EXPECT_TRUE(codec.localEnabled(TTYPE));
    EXPECT_TRUE(codec.remoteEnabled(ECHO));
    EXPECT_FALSE(codec.localEnabled(NAWS));
}

TEST(TelnetCodec, EncodeDoublesIac)
{
    // The literals are split because a hex escape swallows every hex digit after it, and b is one.
    // Five bytes go in and eight come out, one more for each 0xFF.
    EXPECT_EQ(TelnetCodec::encode("a\xFF"
                                  "b\xFF\xFF"),
              "a\xFF\xFF"
              "b\xFF\xFF\xFF\xFF");
    EXPECT_EQ(TelnetCodec::encode("plain\r\n"), "plain\r\n");
}
