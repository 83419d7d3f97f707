// What a broken or hostile service on the router's port may throw at the connection, one table row per script.
// Each row drives the real RouterConnection against a loopback server and checks the exact bytes the client sent,
// the boxes its reports showed and the text it delivered; every row also checks that the password never went out ahead
// of its own "Password" prompt, that the buffers stayed under their caps and that the event loop kept turning.

#include "ConnectionBoxes.h"
#include "LoopbackRouter.h"
#include "RouterConnection.h"
#include "RouterDialogue.h"
#include "WindowTexts.h"
#include "ScriptedMessageBoxes.h"
#include "TelnetClient.h"
#include "TelnetCodec.h"

#include <QTest>
#include <QTimer>
#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

QByteArray bytes(std::initializer_list<unsigned char> list)
{
    QByteArray result;
    for (const unsigned char byte : list)
        result.push_back(static_cast<char>(byte));
    return result;
}

QByteArray iac(unsigned char verb, unsigned char option)
{
    return bytes({ TelnetCodec::IAC, verb, option });
}

const QByteArray kDoTtype = iac(TelnetCodec::DO, TelnetCodec::OptTerminalType);
const QByteArray kWillTtype = iac(TelnetCodec::WILL, TelnetCodec::OptTerminalType);
const QByteArray kSbEnd = bytes({ TelnetCodec::IAC, TelnetCodec::SE });
const QByteArray kSendTtype = bytes({ TelnetCodec::IAC, TelnetCodec::SB, TelnetCodec::OptTerminalType, 1 }) + kSbEnd;
const QByteArray kIsDumb
    = bytes({ TelnetCodec::IAC, TelnetCodec::SB, TelnetCodec::OptTerminalType, 0 }) + "dumb" + kSbEnd;

const QByteArray kPassword = "pw!7Hq";
const QByteArray kPasswordPrompt = "Password";
const QStringList kDefaultScript = { "nvram set wan_ifname=\"eth1\"", "nvram commit", "reboot" };
const QByteArray kTyped = "nvram set wan_ifname=\"eth1\"\rnvram commit\rreboot\r";
const QString kPasswordBox
    = QString::fromUtf8(WindowTexts::kWrongPasswordCaption.data(), WindowTexts::kWrongPasswordCaption.size());
const QString kSuccessBox
    = QString::fromUtf8(WindowTexts::kSuccessCaption.data(), WindowTexts::kSuccessCaption.size());
const QString kDisconnectedBox
    = QString::fromUtf8(WindowTexts::kDisconnectedCaption.data(), WindowTexts::kDisconnectedCaption.size());

// A big case under memcheck is slow: waits are generous, and they end as soon as the condition holds.
constexpr int kPatience = 120000;

/// One move of the stand-in server.
struct Step
{
    enum Kind {
        Reads, ///< each piece is sent on its own and read by the client before the next one goes
        Flood, ///< head, then `size` bytes repeating `pattern`, then tail, in one write
        Settle, ///< lets the event loop run, so anything the client would still send shows
        CloseHeard, ///< waits until the router's close has been reported, as the operator's box comes before a retry
        Close, ///< closes the connection in order
        Reset, ///< resets the connection
        CloseAtAccept, ///< the next connection is closed the moment it is accepted
        ResetOnScript, ///< the connection is reset as soon as the first bytes of the script arrive
        Reconnect, ///< the operator connects again
        BigScript, ///< the script becomes `size` lines of 99 characters
        HoldReading, ///< the server stops reading what the client sends
    };
    Kind kind = Settle;
    QList<QByteArray> pieces; ///< Reads: the pieces; Flood: head, pattern, tail
    qsizetype size = 0;
};
using Steps = QList<Step>;

Step reads(const QList<QByteArray> &pieces)
{
    return { Step::Reads, pieces, 0 };
}
Step oneRead(const QByteArray &piece)
{
    return reads({ piece });
}
Step bytePerRead(const QByteArray &all)
{
    QList<QByteArray> pieces;
    for (const char ch : all)
        pieces.push_back(QByteArray(1, ch));
    return reads(pieces);
}
Step flood(const QByteArray &head, const QByteArray &pattern, qsizetype size, const QByteArray &tail)
{
    return { Step::Flood, { head, pattern, tail }, size };
}
Step just(Step::Kind kind, qsizetype size = 0)
{
    return { kind, {}, size };
}

QByteArray repeated(const QByteArray &pattern, qsizetype size)
{
    QByteArray result;
    result.reserve(size);
    while (result.size() < size)
        result += pattern.left(size - result.size());
    return result;
}

std::string bigLine(qsizetype index)
{
    std::string line = "nvram set wan" + std::to_string(index) + "_note=\"";
    line.resize(98, 'n');
    return line + '"';
}

QByteArray bigScriptTyped(qsizetype lines)
{
    QByteArray result;
    for (qsizetype i = 0; i < lines; ++i)
        result += QByteArray::fromStdString(bigLine(i)) + '\r';
    return result;
}

/// Counts the occurrences of `needle` in `haystack` that begin at or after `from`, and moves `from` past them, so
/// a growing haystack is scanned once and a needle across two appends is still found.
int countNew(const QByteArray &haystack, const QByteArray &needle, qsizetype &from)
{
    int count = 0;
    for (qsizetype at = haystack.indexOf(needle, from); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        ++count;
        from = at + 1;
    }
    from = std::max(from, haystack.size() - needle.size() + 1);
    return count;
}

/// The connection as the window holds it, a stand-in server, and what the row watches.
struct Rig
{
    Rig()
        : connection(
            Edition::V1_8, script, [] { return kPassword.toStdString(); }, listener)
    {
        for (const QString &line : kDefaultScript)
            script.slCmd.push_back(line.toStdString());
        TelnetClient &client = connection.tnGate();
        QObject::connect(&client, &TelnetClient::dataAvailable, &connection, [this](const std::string &received) {
            text.append(received.data(), static_cast<qsizetype>(received.size()));
            ++deliveries;
            largestDelivery = std::max(largestDelivery, received.size());
            deliveriesWithoutTick = deliveriesWithoutTick + 1;
            longestRunWithoutTick = std::max(longestRunWithoutTick, deliveriesWithoutTick);
            sampleBuffers();
        });
        QObject::connect(&connection, &RouterConnection::connectFinished, &connection, [this](bool) { ++attempts; });
        router.onAccept = [this](LoopbackRouter &) {
            if (std::exchange(closeAtAccept, false))
                router.close();
        };
        router.onReceive = [this](LoopbackRouter &, const QByteArray &) {
            passwordsSent += countNew(router.receivedOverall(), kPassword, passwordScan);
            if (passwordsSent > promptsSent)
                passwordBeforePrompt = true;
            if (resetOnScript && router.received().contains(script.slCmd.front().c_str())) {
                resetOnScript = false;
                router.reset();
            }
        };
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [this] {
            deliveriesWithoutTick = 0;
            sampleBuffers();
        });
        ticker.start(0);
    }

    void sampleBuffers()
    {
        largestPending = std::max(largestPending, connection.tnGate().pendingInput());
        largestCodecBuffer = std::max(largestCodecBuffer, connection.tnGate().codecBufferedBytes());
    }

    /// Connects and waits until the attempt has ended and the server has the connection.
    void connect()
    {
        const int attemptsBefore = attempts;
        const int connectionsBefore = router.connections();
        connection.ConnectRouter(router.address());
        QTRY_VERIFY_WITH_TIMEOUT(attempts > attemptsBefore && router.connections() > connectionsBefore, kPatience);
    }

    /// Sends from the server, counting the password prompts it has given.
    void send(const QByteArray &data)
    {
        sentByRouter += data;
        promptsSent += countNew(sentByRouter, kPasswordPrompt, promptScan);
        router.send(data);
    }

    void run(const Step &step)
    {
        switch (step.kind) {
        case Step::Reads:
            for (const QByteArray &piece : step.pieces) {
                const int before = deliveries;
                send(piece);
                QTRY_VERIFY_WITH_TIMEOUT(deliveries > before, kPatience);
            }
            break;
        case Step::Flood:
            send(step.pieces[0] + repeated(step.pieces[1], step.size) + step.pieces[2]);
            QTRY_VERIFY_WITH_TIMEOUT(router.peer()->bytesToWrite() == 0 || !router.peerOpen(), kPatience);
            break;
        case Step::Settle:
            for (int i = 0; i < 5; ++i)
                QTest::qWait(20);
            break;
        case Step::CloseHeard:
            // A connect started before the report has come replaces the connection, and the report with it.
            QTRY_VERIFY_WITH_TIMEOUT(listener.closes.size() > closesHeard, kPatience);
            closesHeard = listener.closes.size();
            break;
        case Step::Close:
            router.close();
            QTRY_VERIFY_WITH_TIMEOUT(!connection.tnGate().connected(), kPatience);
            break;
        case Step::Reset:
            router.reset();
            QTRY_VERIFY_WITH_TIMEOUT(!connection.tnGate().connected(), kPatience);
            break;
        case Step::CloseAtAccept:
            closeAtAccept = true;
            break;
        case Step::ResetOnScript:
            resetOnScript = true;
            break;
        case Step::Reconnect:
            connect();
            break;
        case Step::BigScript:
            script.slCmd.clear();
            for (qsizetype i = 0; i < step.size; ++i)
                script.slCmd.push_back(bigLine(i));
            break;
        case Step::HoldReading:
            router.holdReading(true);
            break;
        }
    }

    QStringList captions() const
    {
        QStringList result;
        for (const std::string &caption : boxes.captions())
            result.push_back(QString::fromStdString(caption));
        return result;
    }

    LoopbackRouter router;
    ScriptedMessageBoxes boxes;
    ConnectionBoxes listener { boxes };
    CommandScript script;
    RouterConnection connection;
    QTimer ticker;

    QByteArray sentByRouter;
    QByteArray text;
    int deliveries = 0;
    int attempts = 0;
    std::size_t closesHeard = 0;
    bool closeAtAccept = false;
    bool resetOnScript = false;

    int promptsSent = 0;
    qsizetype promptScan = 0;
    int passwordsSent = 0;
    qsizetype passwordScan = 0;
    bool passwordBeforePrompt = false;

    std::size_t largestDelivery = 0;
    std::size_t largestPending = 0;
    std::size_t largestCodecBuffer = 0;
    int deliveriesWithoutTick = 0;
    int longestRunWithoutTick = 0;
};

} // namespace

Q_DECLARE_METATYPE(Step)

class HostileServerTest : public QObject
{
    Q_OBJECT

private slots:
    void hostileServer_data();
    void hostileServer();
};

void HostileServerTest::hostileServer_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArray>("sent"); // everything the client must send, over all connections
    // The connection broke: what was sent, and what was delivered, are a prefix of these (what was sent a proper one).
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<QStringList>("boxes"); // captions of the boxes, in order
    QTest::addColumn<QByteArray>("text"); // everything delivered to the dialogue

    const QByteArray negotiation = kDoTtype + kSendTtype;
    const QByteArray login = "\r\nrouter login: ";
    const QByteArray passwordPrompt = "Password: ";
    const QByteArray greeting = "\r\n\r\nBusyBox v1.01 (2010.01.01) Built-in shell (ash)\r\n# ";
    const QByteArray session = negotiation + login + passwordPrompt + greeting;
    const QByteArray sessionText = login + passwordPrompt + greeting;
    const QByteArray answers = kWillTtype + kIsDumb;

    QTest::addRow("whole session, a read per prompt")
        << Steps { reads({ negotiation, login, passwordPrompt, greeting }) }
        << answers + "root\r" + kPassword + "\r" + kTyped << false << QStringList { kSuccessBox } << sessionText;
    // Prompts and the greeting are matched on the line as it grows, so a session a byte per read goes as one whole.
    QTest::addRow("whole session, a byte per read")
        << Steps { bytePerRead(session) } << answers + "root\r" + kPassword + "\r" + kTyped << false
        << QStringList { kSuccessBox } << sessionText;

    const QByteArray iacByte = bytes({ TelnetCodec::IAC });
    QTest::addRow("IAC at the very end of a read")
        << Steps { reads({ "router login: " + iacByte, kDoTtype.mid(1) }) } << "root\r\n" + kWillTtype << false
        << QStringList {} << QByteArray("router login: ");
    QTest::addRow("subnegotiation split across reads") << Steps { reads(
        { kDoTtype + kSendTtype.left(2), kSendTtype.mid(2, 1), kSendTtype.mid(3, 2), kSendTtype.mid(5) + "login: " }) }
                                                       << answers + "root\r" << false << QStringList {}
                                                       << QByteArray("login: ");
    QTest::addRow("IAC IAC in data") << Steps { oneRead("a\xFF\xFF"
                                                        "b login: ") }
                                     << QByteArray("root\r\n") << false << QStringList {}
                                     << QByteArray("a\xFF"
                                                   "b login: ");
    QTest::addRow("IAC IAC split") << Steps { reads({ "a\xFF",
                                                      "\xFF"
                                                      "b login: " }) }
                                   << QByteArray("root\r\n") << false << QStringList {}
                                   << QByteArray("a\xFF"
                                                 "b login: ");
    // RFC 1091: the terminal type is only told once the client has agreed to the option.
    QTest::addRow("terminal type asked before any DO")
        << Steps { reads({ kSendTtype + "login: ", kDoTtype + kSendTtype }) } << "root\r" + answers << false
        << QStringList {} << QByteArray("login: ");
    QTest::addRow("empty subnegotiation")
        << Steps { oneRead(bytes({ TelnetCodec::IAC, TelnetCodec::SB }) + kSbEnd + "login: ") } << QByteArray("root\r")
        << false << QStringList {} << QByteArray("login: ");
    QTest::addRow("one-byte subnegotiation")
        << Steps { oneRead(kDoTtype + bytes({ TelnetCodec::IAC, TelnetCodec::SB, TelnetCodec::OptTerminalType })
                           + kSbEnd + "login: ") }
        << kWillTtype + "root\r" << false << QStringList {} << QByteArray("login: ");
    QTest::addRow("subnegotiation that never ends")
        << Steps { oneRead(kDoTtype + kSendTtype.left(4) + "login: \r\nPassword: \r\nBusyBox\r\n"),
                   oneRead(repeated("Password: BusyBox\r\n", 8 * 1024)), just(Step::Close) }
        << kWillTtype << false << QStringList { kDisconnectedBox } << QByteArray("");
    QTest::addRow("subnegotiation of 10 MB")
        << Steps { flood(kDoTtype + kSendTtype.left(4), "Password: BusyBox\r\n", 10 * 1024 * 1024, kSbEnd + "login: ") }
        << kWillTtype + "root\r" << false << QStringList {} << QByteArray("login: ");

    for (int command = TelnetCodec::SE; command < TelnetCodec::IAC; ++command) {
        const QByteArray data = bytes({ TelnetCodec::IAC, static_cast<unsigned char>(command), 1 }) + "login: ";
        QByteArray sent = "root\r";
        QByteArray text = "\x01login: ";
        switch (command) {
        case TelnetCodec::SB:
            // Option 1, then a subnegotiation that swallows the rest.
            sent = text = "";
            break;
        case TelnetCodec::WILL:
            sent = iac(TelnetCodec::DO, TelnetCodec::OptEcho) + sent;
            text = "login: ";
            break;
        case TelnetCodec::DO:
            sent = iac(TelnetCodec::WONT, TelnetCodec::OptEcho) + sent;
            text = "login: ";
            break;
        case TelnetCodec::WONT:
        case TelnetCodec::DONT:
            text = "login: ";
            break;
        }
        QTest::addRow("IAC %02X", command) << Steps { oneRead(data) } << sent << false << QStringList {} << text;
    }

    {
        QByteArray offRequests;
        QByteArray requests;
        QByteArray replies;
        for (int option = 0; option < 256; ++option) {
            const auto opt = static_cast<unsigned char>(option);
            offRequests += iac(TelnetCodec::WONT, opt) + iac(TelnetCodec::DONT, opt);
            if (opt == TelnetCodec::OptTerminalType)
                continue;
            requests += iac(TelnetCodec::DO, opt) + iac(TelnetCodec::WILL, opt);
            const bool serverMay = opt == TelnetCodec::OptEcho || opt == TelnetCodec::OptSuppressGoAhead;
            replies += iac(TelnetCodec::WONT, opt) + iac(serverMay ? TelnetCodec::DO : TelnetCodec::DONT, opt);
        }
        QTest::addRow("DO and WILL for every other option")
            << Steps { reads({ offRequests, requests, requests + "login: " }) } << replies + "root\r" << false
            << QStringList {} << QByteArray("login: ");
    }
    QTest::addRow("10000 DO TERMINAL-TYPE")
        << Steps { oneRead(repeated(kDoTtype, 10000 * kDoTtype.size()) + kSendTtype + "login: ") } << answers + "root\r"
        << false << QStringList {} << QByteArray("login: ");
    {
        const unsigned char compress = 86;
        const QByteArray marker = bytes({ TelnetCodec::IAC, TelnetCodec::SB, compress }) + kSbEnd;
        QTest::addRow("unasked compression marker")
            << Steps { reads({ marker + "router login: ", iac(TelnetCodec::WILL, compress) + marker + "Password: " }) }
            << "root\r" + iac(TelnetCodec::DONT, compress) + kPassword + "\r" << false << QStringList {}
            << QByteArray("router login: Password: ");
    }
    // The login prompt is not recognised, so the password prompt after it is not answered either.
    QTest::addRow("NUL inside prompts, CR NUL line ends")
        << Steps { reads({ QByteArray("log\0in: ", 8), QByteArray("Welcome\r", 8), QByteArray("\0Pass\0word: \r\0", 14),
                           QByteArray("Password:\0 ", 11) }) }
        << QByteArray() << false << QStringList {} << QByteArray("log\0in: Welcome\rPass\0word: \rPassword:\0 ", 39);
    {
        const qsizetype size = 10 * 1024 * 1024;
        QTest::addRow("10 MB without a CR")
            << Steps { flood("", "x", size, "\r\nrouter login: ") } << QByteArray("root\r\n") << false << QStringList {}
            << QByteArray(size, 'x') + "\r\nrouter login: ";
    }

    QTest::addRow("accepts and closes at once")
        << Steps { just(Step::CloseAtAccept), just(Step::CloseHeard), just(Step::Reconnect), oneRead("login: ") }
        << QByteArray("root\r\n") << false << QStringList { kDisconnectedBox } << QByteArray("login: ");
    {
        // Larger than what the system buffers between the two sockets, so the reset comes while the client waits
        // to write the rest.
        const qsizetype lines = 80000;
        QTest::addRow("reset while the script is typed")
            << Steps { just(Step::BigScript, lines), just(Step::ResetOnScript),
                       oneRead(kDoTtype + "login: \r\nBusyBox\r\n") }
            << kWillTtype + "root\r" + bigScriptTyped(lines) << true << QStringList { kDisconnectedBox }
            << QByteArray("login: \r\nBusyBox\r\n");
    }
    {
        // More answers than the system buffers between the two sockets, all unread: the client gives up on the
        // connection rather than hold them without end.
        const qsizetype size = 8 * 1024 * 1024;
        QTest::addRow("asks for the terminal type but never reads")
            << Steps { just(Step::HoldReading), flood(kDoTtype, kSendTtype, size, "") }
            << kWillTtype + repeated(kIsDumb, size / kSendTtype.size() * kIsDumb.size()) << true << QStringList {}
            << QByteArray("");
    }
    {
        // The router reads nothing but keeps talking: once the client holds all it may unread while it waits to
        // write, neither side can go on, and the client gives up rather than keep the operator locked out.
        const qsizetype lines = 80000;
        QTest::addRow("talks but never reads the script")
            << Steps { just(Step::BigScript, lines), just(Step::HoldReading),
                       flood(kDoTtype + "login: \r\nBusyBox\r\n", "x", 1024 * 1024, "") }
            << kWillTtype + "root\r" + bigScriptTyped(lines) << true << QStringList { kDisconnectedBox }
            << "login: \r\nBusyBox\r\n" + QByteArray(1024 * 1024, 'x');
        const qsizetype size = 10 * 1024 * 1024;
        // Only the first prompt is answered: the one "root" waits unread, and every prompt is delivered.
        QTest::addRow("prompts for a login but never reads")
            << Steps { just(Step::HoldReading), flood("", "login\r", size, "") } << QByteArray() << false
            << QStringList {} << repeated("login\r", size);
    }
    QTest::addRow("reset after the login")
        << Steps { reads({ login, passwordPrompt }), just(Step::Reset), just(Step::CloseHeard), just(Step::Reconnect),
                   oneRead("login: ") }
        << "root\r\n" + kPassword + "\r\nroot\r\n"
        << false << QStringList { kDisconnectedBox } << login + passwordPrompt + "login: ";
    QTest::addRow("never speaks") << Steps { just(Step::Settle), just(Step::Reconnect), just(Step::Settle) }
                                  << QByteArray() << false << QStringList {} << QByteArray("");

    {
        // The start of a key exchange: binary, so the CR NUL in its cookie loses the NUL like any other (RFC 854).
        QByteArray kexinit = bytes({ 0x00, 0x00, 0x01, 0x1c, 0x0a, 0x14, 0x8e, 0x00, 0x3d, 0x0d, 0x71, 0xc2, 0x0a,
                                     0x9b, 0x00, 0xfe, 0x13, 0x0d, 0x00, 0xab, 0x47, 0x2d, 0x00, 0x00, 0x00, 0x3f });
        kexinit += "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ext-info-s";
        kexinit += bytes({ 0x00, 0x00, 0x00, 0x33 }) + "rsa-sha2-512,rsa-sha2-256,ecdsa-sha2-nistp256,ssh-ed25519";
        kexinit += bytes({ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 });
        const QByteArray banner = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
        QTest::addRow("SSH banner") << Steps { reads({ banner, kexinit }), just(Step::Settle), just(Step::Close) }
                                    << QByteArray() << false << QStringList { kDisconnectedBox }
                                    << banner + QByteArray(kexinit).replace(QByteArray("\r\0", 2), "\r");
    }
    {
        const QByteArray page = "HTTP/1.1 400 Bad Request\r\nServer: httpd\r\nContent-Type: text/html\r\n"
                                "Connection: close\r\n\r\n<html><head><title>Router login</title></head><body>"
                                "<form action=\"/cgi-bin/auth\">User <input name=\"user\"> password "
                                "<input type=\"password\" name=\"pass\"></form></body></html>\r\n";
        // The page's line holding "login" is answered like any other; "password" in lower case is no prompt.
        QTest::addRow("HTTP answer") << Steps { oneRead(page), just(Step::Close) } << QByteArray("root\r\n") << false
                                     << QStringList { kDisconnectedBox } << page;
    }
    {
        const int burst = 1000;
        // Before the user name it cannot be about the password; after the password, once is enough.
        const QByteArray burstText = repeated("Login incorrect\r\n", burst * 17);
        QTest::addRow("Login incorrect over and over")
            << Steps { oneRead(burstText),
                       reads({ "\r\nrouter login: ", "Password: ", "\r\nLogin incorrect\r\nrouter login: " }) }
            << "root\r\n" + kPassword + "\r\n"
            << false << QStringList { kPasswordBox }
            << burstText + "\r\nrouter login: Password: \r\nLogin incorrect\r\nrouter login: ";
    }
}

void HostileServerTest::hostileServer()
{
    QFETCH(Steps, steps);
    QFETCH(QByteArray, sent);
    QFETCH(bool, cutShort);
    QFETCH(QStringList, boxes);
    QFETCH(QByteArray, text);

    Rig rig;
    auto firstServerMove = steps.begin();
    // Steps that arm the server or the script take effect before the connect.
    while (firstServerMove != steps.end()
           && (firstServerMove->kind == Step::CloseAtAccept || firstServerMove->kind == Step::ResetOnScript
               || firstServerMove->kind == Step::BigScript))
        rig.run(*firstServerMove++);
    rig.connect();
    for (auto step = firstServerMove; step != steps.end(); ++step) {
        rig.run(*step);
        if (QTest::currentTestFailed())
            return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(rig.captions(), boxes, kPatience);
    if (cutShort) {
        QTRY_VERIFY_WITH_TIMEOUT(!rig.connection.tnGate().connected(), kPatience);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.receivedOverall().size(), sent.size(), kPatience);
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.receivedOverall(), sent, kPatience);
    }
    if (!cutShort)
        QTRY_COMPARE_WITH_TIMEOUT(rig.text.size(), text.size(), kPatience);
    rig.run(just(Step::Settle));

    // Nothing more came after the expected end.
    QCOMPARE(rig.captions(), boxes);
    const QByteArray received = rig.router.receivedOverall();
    if (cutShort) {
        QVERIFY(received.size() < sent.size());
        QVERIFY(sent.startsWith(received));
    } else {
        QCOMPARE(received, sent);
    }
    QVERIFY2(cutShort ? text.startsWith(rig.text) : rig.text == text, "the delivered text differs");

    QVERIFY2(!rig.passwordBeforePrompt, "the password went out before its prompt");
    QVERIFY(rig.largestDelivery <= static_cast<std::size_t>(TelnetClient::kMaxDelivery));
    QVERIFY(rig.largestPending <= 2 * static_cast<std::size_t>(TelnetClient::kMaxDelivery));
    QVERIFY(rig.largestCodecBuffer <= TelnetCodec::kMaxSubnegotiation);
    // A timer of interval 0 fires on every turn of the event loop: one that keeps turning lets it in between
    // deliveries: a delivery delivers at most what it pulled meanwhile (its inbox and the socket's buffer), a few
    // pieces; a loop that starved the rest would show the whole stream here. Not on Windows: Qt's dispatcher there
    // turns a timer of interval 0 into a posted event, handed out on a schedule of its own apart from the socket's
    // notifications, so the probe does not count turns of the loop (under Wine it saw whole floods without a tick).
#if !defined(Q_OS_WIN)
    QVERIFY2(rig.longestRunWithoutTick <= 8, qPrintable(QString::number(rig.longestRunWithoutTick)));
#endif
}

QTEST_GUILESS_MAIN(HostileServerTest)
#include "HostileServerTest.moc"
