/*
 * Drives a RouterConnection over real sockets against a loopback router that runs in the same
 * thread and on the same event loop. Rig ties the two together and records what the client
 * delivered, how connect attempts ended and which boxes were shown, and the tests compare those
 * records with the bytes the router received. Since both ends share one loop, a test must let
 * events run, through the wait helpers, before it looks at a result. The tests follow a connection
 * through its life: resolving and connecting, telnet negotiation, login, sending the script, and
 * closing by either side. Name resolution and the connect step can be replaced, so public
 * addresses are tested without traffic leaving the machine.
 */
#include "RouterConnection.h"

#include "ConnectionBoxes.h"
#include "LoopbackRouter.h"
#include "RouterDialogue.h"
#include "WindowTexts.h"
#include "ScriptedMessageBoxes.h"
#include "SilentListener.h"
#include "TelnetClient.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <memory>

#ifndef _WIN32
#include "TelnetDaemonServer.h"
#endif

namespace {

// Telnet commands start with the byte FF. FD is DO, FB is WILL, and 18 is the terminal type
// option, so the router asks here for a terminal type and the next constant is the client's
// agreement.
const QByteArray kDoTtype("\xFF\xFD\x18", 3);
const QByteArray kWillTtype("\xFF\xFB\x18", 3);
// FF FA opens a subnegotiation and FF F0 ends it. The 01 after the option asks for the value, and
// the 00 in the reply below introduces it.
const QByteArray kSend("\xFF\xFA\x18\x01\xFF\xF0", 6);
// The length is passed explicitly because the text holds a zero byte, where a QByteArray built
// from a plain C string would end. The literal is also split before "dumb", since a hex escape
// takes in every hex digit that follows and d is one.
const QByteArray kIsDumb = QByteArray("\xFF\xFA\x18\x00", 4) + "dumb" + QByteArray("\xFF\xF0", 2);

// Generous: a wait ends as soon as what it waits for has happened, and a busy machine may take its time.
constexpr int kWaitMs = 60000;

/// Runs the event loop until `done` holds, for kWaitMs at most; false if it never did.
template<class Predicate> bool waitFor(Predicate done)
{
    // The predicate is evaluated repeatedly while events are processed, so it must be free to run
    // many times and compute its answer afresh.
    return QTest::qWaitFor(done, kWaitMs);
}

/// One client with its router, boxes and script, as the window holds them.
struct Rig
{
    // The password is read through the lambda when the connection asks for it, so a test may
    // change it after the Rig is built. The lambdas here capture this, so a Rig must stay at one
    // address for its whole life.
    explicit Rig(Edition edition = Edition::V1_8)
        : connection(
            edition, script, [this] { return password; }, listener)
    {
        QObject::connect(&connection.tnGate(), &TelnetClient::dataAvailable, &connection,
                         [this](const std::string &text) { deliveries.push_back(text); });
        QObject::connect(&connection, &RouterConnection::connectFinished, &connection,
                         [this](bool ok) { finished.push_back(ok); });
    }

    /// Connects to the loopback router and waits until the attempt has ended and, when it succeeded, the router has
    /// taken the connection (peer() is then the new one).
    bool connect()
    {
        // Both counts are taken before the attempt starts. On a second connect the results of the
        // first are still recorded, and waiting for an absolute count would end at once.
        const std::size_t before = finished.size();
        const int accepted = router.connections();
        connection.ConnectRouter(router.address());
        // The client can learn that it is connected before the router's side has handled the new
        // connection. Waiting for both keeps a following send from going to the previous peer.
        if (!waitFor([&] { return finished.size() > before && (!finished.back() || router.connections() > accepted); }))
            return false;
        return finished.back();
    }

    /// Sends bytes from the router and waits until the client has handed them to the dialogue.
    void deliver(const QByteArray &data)
    {
        // Counts deliveries rather than bytes, because input made up of telnet commands alone
        // arrives as an empty text and still has to end the wait. The wait is for the first
        // delivery after the send; a large block may arrive in several.
        const std::size_t before = deliveries.size();
        router.send(data);
        QVERIFY(waitFor([&] { return deliveries.size() > before; }));
    }

    /// Has the router prompt for the login and waits for "root"; received() is left as it was before, so that what
    /// follows is all it shows.
    void userSent()
    {
        const qsizetype before = router.received().size();
        deliver("router login: ");
        // Both line ends are accepted because the client sends CR LF until it has seen a telnet
        // command and CR alone afterwards. A failed check here returns from this helper only; the
        // calling test goes on with the failure recorded.
        QVERIFY(
            waitFor([&] { return router.received().endsWith("root\r") || router.received().endsWith("root\r\n"); }));
        router.forgetReceivedAfter(before);
    }

    /// Lets the event loop run a while, so that anything more the client would send reaches the router (used to show
    /// that nothing more was sent; on a busy machine it may show less, never something false).
    void settle()
    {
        // Runs the loop for about 100 ms in all. Absence cannot be waited for with a condition, so
        // a fixed time has to do.
        for (int i = 0; i < 5; ++i)
            QTest::qWait(20);
    }

    /// Brings the client past the negotiation, so CR goes out alone.
    void negotiate()
    {
        // The comparison covers everything the router has received, so this must run before the
        // client has sent anything else, in practice right after connect().
        deliver(kDoTtype + kSend);
        QTRY_COMPARE_WITH_TIMEOUT(router.received(), kWillTtype + kIsDumb, kWaitMs);
    }

    // Members are destroyed in reverse order, so the connection goes before the password, script,
    // listener, boxes and router declared above it. It uses the script and listener for as long as
    // it lives, so it has to stay below them.
    LoopbackRouter router;
    ScriptedMessageBoxes boxes;
    ConnectionBoxes listener { boxes };
    // Tests may replace slCmd before the greeting arrives, since the connection refers to this
    // object.
    CommandScript script { { "nvram set wan_ifname=\"eth1\"", "nvram commit", "reboot" }, {} };
    std::string password = "secret";
    RouterConnection connection;
    // One entry for each dataAvailable signal, empty texts included, in order of arrival.
    std::vector<std::string> deliveries;
    // One entry per ended connect attempt, true for success. Tests compare the whole vector to
    // show that an attempt was reported exactly once.
    std::vector<bool> finished;
};

/// A resolver that answers from a table and never asks the system; a name missing from it is not found, and the
/// name "silent.test" never answers.
RouterConnection::Resolver tableResolver(QMap<QString, QList<QHostAddress>> table)
{
    // The table is captured by value because the returned function outlives this call. For
    // silent.test it returns without keeping done, so the caller's deadline is the one thing that
    // can end that attempt.
    return [table](const QString &host, QObject *context, std::function<void(const QHostInfo &)> done) {
        if (host == QStringLiteral("silent.test"))
            return;
        QHostInfo info;
        info.setHostName(host);
        if (table.contains(host)) {
            info.setAddresses(table.value(host));
        } else {
            info.setError(QHostInfo::HostNotFound);
            info.setErrorString(QStringLiteral("Host %1 not found").arg(host));
        }
        // The answer is queued, so it comes from the event loop after the resolver has returned,
        // as a real lookup's would. Tying it to context drops the answer if that object is gone by
        // then.
        QMetaObject::invokeMethod(
            context, [done, info] { done(info); }, Qt::QueuedConnection);
    };
}

} // namespace

// Each private slot is one test. Where a slot with the suffix _data exists, QTest runs it first
// and then calls the test once per row, and QFETCH reads that row's columns by name. Most tests
// build a Rig of their own, so no connection or record carries over.
class RouterConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void promptBeforeAnyCommandGetsCrLf()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.deliver("\r\nrouter login: ");
        // No telnet command has been seen, so the peer is treated as a plain line and "root" ends
        // in CR LF.
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), QByteArray("root\r\n"), kWaitMs);
    }

    void negotiationThenLoginGetsCrAlone()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.deliver(kDoTtype);
        // The rest of the negotiation and the login prompt share one delivery. The terminal type
        // reply must leave before "root", and having seen telnet commands the client now ends the
        // line with CR alone.
        rig.deliver(kSend + "router login: ");
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), kWillTtype + kIsDumb + "root\r", kWaitMs);
        QVERIFY(rig.connection.tnGate().telnetCommandSeen());
    }

    void negotiationOnlyReachesTheHandlerEmpty()
    {
        Rig rig;
        QVERIFY(rig.connect());
        // The router offers options 01 (echo) and 03 (suppress go-ahead) and asks for 1F (window
        // size). The expected replies accept the two offers with DO and refuse the third with FC,
        // WONT.
        rig.deliver(QByteArray("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x1F", 9));
        QCOMPARE(rig.deliveries, std::vector<std::string> { "" });
        const QByteArray replies("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFC\x1F", 9);
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), replies, kWaitMs);
        rig.settle();
        // The same comparison again after a pause: the client must not follow its replies with
        // options of its own.
        QCOMPARE(rig.router.received(), replies);
        QVERIFY(rig.boxes.boxes.empty());
    }

    void iacIacBothWays()
    {
        Rig rig;
        QVERIFY(rig.connect());
        // A data byte FF travels doubled in telnet. The pair must become one FF in the delivered
        // text and must not be taken for the start of a command, whether it comes last or first in
        // a delivery.
        rig.deliver(QByteArray("a\xFF\xFF", 3));
        // The literal is split because b is a hex digit and would otherwise become part of the
        // escape before it.
        rig.deliver(QByteArray("\xFF\xFF"
                               "b",
                               3));
        QCOMPARE(rig.deliveries,
                 (std::vector<std::string> { "a\xFF",
                                             "\xFF"
                                             "b" }));
        // The other direction: one FF in the command goes out as two, so the router does not read
        // it and the y after it as a command.
        QVERIFY(rig.connection.SendCmd("x\xFFy"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), QByteArray("x\xFF\xFFy\r\n"), kWaitMs);
    }

    // A person corrects the password and tries again; the router's remaining tries are left to that.
    void wrongPasswordClosesTheConnectionAfterOneBox()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.userSent();
        rig.deliver("Password: ");
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), QByteArray("secret\r\n"), kWaitMs);
        // Starts as true, so the check below fails if the handler never ran.
        bool openAtBox = true;
        // Runs while the box is showing. The extra login prompt tempts the client to send "root"
        // again, which would show up in received() at the end.
        rig.boxes.whileOpen = [&](const ScriptedMessageBoxes::Box &) {
            openAtBox = rig.connection.connected();
            rig.router.send("router login: ");
        };
        rig.deliver("Login incorrect\r\nrouter login: ");
        // The box comes from the event loop, once the delivery has been answered.
        QTRY_COMPARE_WITH_TIMEOUT(rig.boxes.boxes.size(), std::size_t(1), kWaitMs);
        QVERIFY(!openAtBox);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.router.peerOpen(), kWaitMs);
        rig.settle();
        QCOMPARE(rig.router.received(), QByteArray("secret\r\n"));
        QCOMPARE(rig.boxes.captions(), std::vector<std::string> { "密码错误" });
        // The client closed this connection itself, so it must not also be reported as closed by
        // the router.
        QVERIFY(rig.listener.closes.empty());
    }

    void passwordSplitAcrossDeliveriesSendsNothing()
    {
        Rig rig;
        QVERIFY(rig.connect());
        // Neither delivery holds the whole word, and the client must not answer. The check on
        // deliveries at the end shows that the two pieces really arrived apart; joined into one,
        // they would test something else.
        rig.deliver("Passw");
        rig.deliver("ord: ");
        rig.settle();
        QCOMPARE(rig.router.received(), QByteArray());
        QCOMPARE(rig.deliveries, (std::vector<std::string> { "Passw", "ord: " }));
    }

    // Many connections on one event loop: a router that stops reading must not make a write wait in a loop of its
    // own, where every other connection would wait with it.
    void writesThatNeverWaitLeaveWithTheEventLoop()
    {
        Rig rig;
        TelnetClient &client = rig.connection.tnGate();
        // Set before connecting, so it covers the connection's whole life. From here a write that
        // the system does not take at once stays queued in the client.
        client.setWaitForWrites(false);
        QVERIFY(rig.connect());
        rig.router.holdReading(true);
        bool loopRan = false;
        // A zero timer fires as soon as any event loop runs in this thread. As long as loopRan is
        // false, no SendCmd has run a nested loop to wait for its bytes.
        QTimer::singleShot(0, &rig.connection, [&] { loopRan = true; });

        const std::string chunk(64 * 1024, 'x');
        qint64 sent = 0;
        // Writes until the system's buffers are full and bytes remain in the client. The limit of
        // 256 MiB ends the loop if that never happens, and the check after it then fails.
        while (client.bytesToWrite() == 0 && sent < 256 * 1024 * 1024) {
            QVERIFY(rig.connection.SendCmd(chunk));
            // The 2 is the CR LF added to each command, as no telnet command was seen. A block
            // therefore counts 65538 bytes, and the router's total must match sent exactly.
            sent += static_cast<qint64>(chunk.size()) + 2;
        }
        QVERIFY(client.bytesToWrite() > 0);
        QVERIFY(!client.everythingWritten());
        QVERIFY(!loopRan);

        // Once the router reads again, the rest leaves as the event loop runs.
        rig.router.holdReading(false);
        QTRY_COMPARE_WITH_TIMEOUT(client.bytesToWrite(), 0, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received().size(), sent, kWaitMs);
        // Leaving the client's queue is not enough: everythingWritten() is expected to hold once
        // nothing is left unacknowledged either.
        QTRY_COMPARE_WITH_TIMEOUT(client.unacknowledgedBytes(), std::size_t(0), kWaitMs);
        QVERIFY(client.everythingWritten());

        // A router that never reads again is given up once the unwritten bytes pass the bound.
        rig.router.holdReading(true);
        loopRan = false;
        // A new timer is needed because the first one has fired while the test waited for the rest
        // to leave.
        QTimer::singleShot(0, &rig.connection, [&] { loopRan = true; });
        bool written = true;
        // The system's buffers may have grown meanwhile; the bound only keeps a broken client from looping forever.
        for (qint64 more = 0; written && more < 256 * 1024 * 1024; more += 64 * 1024 + 2)
            written = rig.connection.SendCmd(chunk);
        // Giving up shows as a false result from SendCmd together with a closed connection, and
        // everythingWritten() must then admit that bytes were lost.
        QVERIFY(!written);
        QVERIFY(!client.connected());
        QVERIFY(!client.everythingWritten());
        QVERIFY(!loopRan);
    }

    // A router that reboots closes the moment it has read the last line; the script still reached it, and a client
    // that no longer knows whether its bytes left would report a configured router as cut off.
    void scriptTakenBeforeTheRouterClosesCountsAsWritten()
    {
        Rig rig;
        TelnetClient &client = rig.connection.tnGate();
        client.setWaitForWrites(false);
        QVERIFY(rig.connect());
        // The router closes on the first bytes it receives, which here are the whole line.
        rig.router.onReceive = [](LoopbackRouter &router, const QByteArray &) { router.close(); };
        QVERIFY(rig.connection.SendCmd("reboot"));
        QTRY_VERIFY_WITH_TIMEOUT(!client.connected(), kWaitMs);
        QCOMPARE(rig.router.received(), QByteArray("reboot\r\n"));
        // Asked after the close: the state of the writes has to survive the end of the connection,
        // since this is when the caller needs it.
        QVERIFY(client.everythingWritten());
    }

    void fullLoginTypesTheScriptInOneWrite()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.negotiate();
        rig.deliver("router login: ");
        rig.deliver("Password: ");
        // Counted after the login lines have been answered, so the difference further down belongs
        // to the greeting alone.
        const quint64 writes = rig.connection.tnGate().writeCount();
        rig.deliver("\r\n\r\nBusyBox v1.01 (2010.01.01) Built-in shell (ash)\r\n# ");
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.router.received(),
            kWillTtype + kIsDumb + "root\rsecret\rnvram set wan_ifname=\"eth1\"\rnvram commit\rreboot\r", kWaitMs);
        // Three commands in one write. A router that acts on the first line cannot then find the
        // rest still unsent in the client.
        QCOMPARE(rig.connection.tnGate().writeCount(), writes + 1);
        QCOMPARE(rig.boxes.captions(), std::vector<std::string> { "提示信息" });
    }

    void scriptLargerThanTheSendBufferArrivesWhole()
    {
        Rig rig;
        // Each line is 99 characters plus a lone CR, so 40000 lines make 4000000 bytes. The size
        // expected below adds the two negotiation replies; "root" is missing from it because
        // userSent() removed it from the record.
        rig.script.slCmd.assign(40000, std::string(99, 'n'));
        QVERIFY(rig.connect());
        rig.negotiate();
        rig.userSent();
        rig.router.send("BusyBox");
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received().size(),
                                  qsizetype(kWillTtype.size() + kIsDumb.size() + 40000 * 100), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.boxes.captions(), std::vector<std::string> { "提示信息" }, kWaitMs);
    }

    void greetingMarkersByEdition_data()
    {
        // The two editions differ in one row: "Vision" starts the script in 1.8 but not in 1.6,
        // while "BusyBox" does so in both.
        QTest::addColumn<bool>("edition16");
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<bool>("typed");
        QTest::addRow("1.8 BusyBox") << false << QByteArray("BusyBox v1\r\n") << true;
        QTest::addRow("1.8 Vision") << false << QByteArray("Vision shell\r\n") << true;
        QTest::addRow("1.6 BusyBox") << true << QByteArray("BusyBox v1\r\n") << true;
        QTest::addRow("1.6 Vision") << true << QByteArray("Vision shell\r\n") << false;
    }
    void greetingMarkersByEdition()
    {
        QFETCH(bool, edition16);
        QFETCH(QByteArray, greeting);
        QFETCH(bool, typed);
        Rig rig(edition16 ? Edition::V1_6 : Edition::V1_8);
        rig.script.slCmd = { "nvram commit" };
        QVERIFY(rig.connect());
        rig.userSent();
        rig.deliver(greeting);
        if (typed) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), QByteArray("nvram commit\r\n"), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(rig.boxes.boxes.size(), 1u, kWaitMs);
        }
        // For the row that types nothing there is no event to wait for, so the pause gives a wrong
        // write time to arrive. For the others it shows that the script and its box come once.
        rig.settle();
        QCOMPARE(rig.router.received(), typed ? QByteArray("nvram commit\r\n") : QByteArray());
        QCOMPARE(rig.boxes.boxes.size(), typed ? 1u : 0u);
    }

    void emptyScriptAndEmptyPassword()
    {
        Rig rig;
        rig.script.slCmd.clear();
        rig.password.clear();
        QVERIFY(rig.connect());
        rig.userSent();
        rig.deliver("Password: ");
        // An empty password is still answered, with a bare line end; without one the router would
        // go on waiting at its prompt.
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), QByteArray("\r\n"), kWaitMs);
        rig.deliver("BusyBox");
        // An empty script counts as sent: the box appears although the router receives nothing
        // after the greeting.
        QTRY_COMPARE_WITH_TIMEOUT(rig.boxes.captions(), std::vector<std::string> { "提示信息" }, kWaitMs);
        rig.settle();
        QCOMPARE(rig.router.received(), QByteArray("\r\n"));
        QCOMPARE(rig.boxes.captions(), std::vector<std::string> { "提示信息" });
    }

    void connectFailureShowsTheConnectionErrorBox_data()
    {
        // A null address stands for the router's own port once it is closed. It has to differ from
        // the empty string, which is a row of its own, so the test asks isNull() and not
        // isEmpty().
        QTest::addColumn<QString>("address");
        QTest::addRow("closed port") << QString();
        QTest::addRow("port 0") << QStringLiteral("127.0.0.1:0");
        QTest::addRow("not an address") << QStringLiteral("127.0.0.1:23:23");
        QTest::addRow("empty") << QStringLiteral("");
    }
    void connectFailureShowsTheConnectionErrorBox()
    {
        QFETCH(QString, address);
        Rig rig;
        if (address.isNull()) {
            // The address is taken while the router still listens, and the port is closed
            // afterwards, so the attempt goes to a port that refuses.
            address = rig.router.address();
            rig.router.stopListening();
        }
        rig.connection.ConnectRouter(address);
        // Even an address that can be refused without any network is reported later, from the
        // event loop. A caller therefore does not get connectFinished while still inside
        // ConnectRouter.
        QVERIFY(rig.connection.isConnecting());
        QVERIFY(rig.finished.empty());
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished, std::vector<bool> { false }, kWaitMs);
        QVERIFY(!rig.connection.isConnecting());
        QCOMPARE(rig.boxes.boxes.size(), 1u);
        QCOMPARE(rig.boxes.boxes[0].text, std::string(WindowTexts::kConnectFailedText));
        QCOMPARE(rig.boxes.boxes[0].caption, std::string("连接错误"));
        QCOMPARE(rig.boxes.boxes[0].icon, MessageBoxes::Icon::Error);
    }

    void connectFailureIsReportedWithItsReason_data()
    {
        QTest::addColumn<QString>("address"); // empty: the router's own port, closed
        QTest::addColumn<ConnectFailure>("reason");
        QTest::addColumn<QString>("systemText"); // empty: none; "*": any non-empty text
        QTest::addRow("refused") << QString() << ConnectFailure::Refused << QStringLiteral("*");
        QTest::addRow("not an address") << QStringLiteral("127.0.0.1:23:23") << ConnectFailure::InvalidAddress
                                        << QString();
        QTest::addRow("name not found") << QStringLiteral("nowhere.test:23") << ConnectFailure::NameNotFound
                                        << QStringLiteral("Host nowhere.test not found");
    }
    void connectFailureIsReportedWithItsReason()
    {
        QFETCH(QString, address);
        QFETCH(ConnectFailure, reason);
        QFETCH(QString, systemText);
        Rig rig;
        // An empty table makes every name unknown except silent.test, so the outcome does not
        // depend on the machine's DNS. The error text is the one tableResolver composes.
        rig.connection.setResolver(tableResolver({}));
        if (address.isEmpty()) {
            address = rig.router.address();
            rig.router.stopListening();
        }
        rig.connection.ConnectRouter(address);
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished, std::vector<bool> { false }, kWaitMs);
        QCOMPARE(rig.listener.failures, std::vector<ConnectFailure> { reason });
        // The text for a refused connection comes from the system and varies with platform and
        // language, so it is only required to exist.
        if (systemText == QStringLiteral("*"))
            QVERIFY(!rig.listener.failureTexts.front().isEmpty());
        else
            QCOMPARE(rig.listener.failureTexts.front(), systemText);
    }

    void connectThatNeverCompletesIsGivenUpAtTheDeadline()
    {
        if (!SilentListener::kPossible)
            QSKIP("no port here leaves a connect unanswered");
        SilentListener silent;
        QVERIFY(silent.port() != 0);
        // Confirms that connects to this port really stay unanswered before the test relies on it;
        // a refusal would end the attempt early for another reason.
        QVERIFY(silent.swallowsConnects(300));
        Rig rig;
        rig.connection.setConnectTimeout(std::chrono::milliseconds(1000));
        QElapsedTimer clock;
        clock.start();
        rig.connection.ConnectRouter(silent.address());
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished, std::vector<bool> { false }, kWaitMs);
        // The limit is 1000 ms, and 900 leaves room for timer tolerance. The check shows that the
        // attempt was ended by the deadline and not by an earlier error.
        QVERIFY(clock.elapsed() >= 900);
        QCOMPARE(rig.listener.failures, std::vector<ConnectFailure> { ConnectFailure::TimedOut });
        QCOMPARE(rig.boxes.captions(), std::vector<std::string> { "连接错误" });
        QVERIFY(!rig.connection.isConnecting());
        // The abandoned attempt leaves nothing behind: the next one works as usual.
        QVERIFY(rig.connect());
        rig.settle();
        // The failure count is still 1 after a successful connect and a pause, so the abandoned
        // socket has not reported a second time.
        QCOMPARE(rig.listener.failures.size(), 1u);
    }

    void nameResolutionCountsTowardsTheDeadline()
    {
        Rig rig;
        rig.connection.setResolver(tableResolver({}));
        rig.connection.setConnectTimeout(std::chrono::milliseconds(300));
        // The resolver never answers, so no connect is ever started. The attempt must still end as
        // TimedOut, which requires the clock to start with the lookup.
        rig.connection.ConnectRouter(QStringLiteral("silent.test"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished, std::vector<bool> { false }, kWaitMs);
        QCOMPARE(rig.listener.failures, std::vector<ConnectFailure> { ConnectFailure::TimedOut });
    }

    void publicAddressIsCheckedBeforeAnythingIsSent_data()
    {
        // The column asked tells whether the question is expected. In the two private rows answer
        // is false, so a question put by mistake would also stop the connect.
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addRow("public, declined") << QStringLiteral("branch.test") << false << true;
        QTest::addRow("public, accepted") << QStringLiteral("branch.test") << true << true;
        QTest::addRow("public IPv6, declined") << QStringLiteral("branch6.test") << false << true;
        QTest::addRow("private") << QStringLiteral("lan.test") << false << false;
        QTest::addRow("IPv4-mapped private") << QStringLiteral("mapped.test") << false << false;
    }
    void publicAddressIsCheckedBeforeAnythingIsSent()
    {
        QFETCH(QString, host);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        Rig rig;
        rig.connection.setResolver(tableResolver({
            { QStringLiteral("branch.test"), { QHostAddress(QStringLiteral("203.0.113.7")) } },
            { QStringLiteral("branch6.test"), { QHostAddress(QStringLiteral("2001:db8::7")) } },
            { QStringLiteral("lan.test"), { QHostAddress(QStringLiteral("192.168.1.1")) } },
            { QStringLiteral("mapped.test"), { QHostAddress(QStringLiteral("::ffff:10.1.2.3")) } },
        }));
        QStringList checked;
        // Records the address as typed along with the resolved one, which shows that the user is
        // told both.
        rig.connection.setPublicAddressCheck([&](const QString &typed, const QHostAddress &address) {
            checked << typed + QStringLiteral(" ") + address.toString();
            return answer;
        });
        // Nothing leaves the machine: the connect goes to the loopback router instead, after noting where it was
        // meant to go.
        QStringList connectedTo;
        rig.connection.setConnectStep([&](TelnetClient &client, const QHostAddress &address, quint16 port) {
            connectedTo << QStringLiteral("%1 %2").arg(address.toString()).arg(port);
            client.setHost(QStringLiteral("127.0.0.1"));
            client.setPort(rig.router.port());
            client.connectToRouter();
        });
        const QHostAddress resolved
            = QHostAddress(host == QStringLiteral("branch.test")        ? QStringLiteral("203.0.113.7")
                               : host == QStringLiteral("branch6.test") ? QStringLiteral("2001:db8::7")
                               : host == QStringLiteral("lan.test")     ? QStringLiteral("192.168.1.1")
                                                                        : QStringLiteral("::ffff:10.1.2.3"));
        rig.connection.ConnectRouter(QStringLiteral(" %1:2323 ").arg(host));
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished.size(), 1u, kWaitMs);
        QCOMPARE(checked,
                 asked ? QStringList { QStringLiteral("%1:2323 %2").arg(host, resolved.toString()) } : QStringList {});
        // The connect goes ahead if no question was due or the answer was yes. For "private" that
        // is !false, so true; for "public, declined" it is !true || false, so false.
        const bool goes = !asked || answer;
        QCOMPARE(rig.finished.front(), goes);
        QCOMPARE(connectedTo,
                 goes ? QStringList { QStringLiteral("%1 2323").arg(resolved.toString()) } : QStringList {});
        QCOMPARE(rig.listener.failures,
                 goes ? std::vector<ConnectFailure> {} : std::vector<ConnectFailure> { ConnectFailure::Declined });
        // Declining is the user's own choice, so it is passed to the listener as a failure but
        // shows no error box.
        QVERIFY(rig.boxes.boxes.empty());
        if (goes)
            QTRY_COMPARE_WITH_TIMEOUT(rig.router.connections(), 1, kWaitMs);
        rig.settle();
        QCOMPARE(rig.router.connections(), goes ? 1 : 0);
    }

    void addressesOfANameAreTriedInOrder()
    {
        Rig rig;
        quint16 closedPort = 0;
        {
            // The router lives for this block only. Its port was just in use and is closed again
            // when the block ends, so a connect to it is refused.
            LoopbackRouter gone;
            closedPort = gone.port();
        }
        rig.connection.setResolver(tableResolver(
            { { QStringLiteral("two.test"),
                { QHostAddress(QStringLiteral("10.9.9.9")), QHostAddress(QStringLiteral("10.9.9.10")) } } }));
        QStringList tried;
        // The first address stands for one that refuses, the second for the router.
        rig.connection.setConnectStep([&](TelnetClient &client, const QHostAddress &address, quint16) {
            tried << address.toString();
            client.setHost(QStringLiteral("127.0.0.1"));
            // The address has already been appended, so the size is 1 during the first call, which
            // gets the closed port, and 2 during the second.
            client.setPort(tried.size() == 1 ? closedPort : rig.router.port());
            client.connectToRouter();
        });
        rig.connection.ConnectRouter(QStringLiteral("two.test"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished, std::vector<bool> { true }, kWaitMs);
        QCOMPARE(tried, (QStringList { QStringLiteral("10.9.9.9"), QStringLiteral("10.9.9.10") }));
        // A refusal by one address is not a failure of the attempt while another is left to try.
        QVERIFY(rig.listener.failures.empty());
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.connections(), 1, kWaitMs);
    }

    // Each address of a name is judged when its turn comes, so the address asked about is the one connected to: a
    // local first address is tried without a question, the public one behind it is asked about only when it is next,
    // and a No ends the attempt there.
    void eachAddressIsJudgedWhenItsTurnComes()
    {
        Rig rig;
        quint16 closedPort = 0;
        {
            LoopbackRouter gone;
            closedPort = gone.port();
        }
        rig.connection.setResolver(
            tableResolver({ { QStringLiteral("mixed.test"),
                              { QHostAddress(QStringLiteral("10.9.9.9")), QHostAddress(QStringLiteral("203.0.113.9")),
                                QHostAddress(QStringLiteral("10.9.9.10")) } } }));
        QStringList events;
        rig.connection.setPublicAddressCheck([&](const QString &, const QHostAddress &address) {
            events << QStringLiteral("ask ") + address.toString();
            return false;
        });
        rig.connection.setConnectStep([&](TelnetClient &client, const QHostAddress &address, quint16) {
            // Every connect made here is refused, which is what moves the attempt on to the next
            // address.
            events << QStringLiteral("try ") + address.toString();
            client.setHost(QStringLiteral("127.0.0.1"));
            client.setPort(closedPort);
            client.connectToRouter();
        });
        rig.connection.ConnectRouter(QStringLiteral("mixed.test"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished, std::vector<bool> { false }, kWaitMs);
        QCOMPARE(events, (QStringList { QStringLiteral("try 10.9.9.9"), QStringLiteral("ask 203.0.113.9") }));
        QCOMPARE(rig.listener.failures, std::vector<ConnectFailure> { ConnectFailure::Declined });
    }

    void timeOnThePublicAddressQuestionDoesNotCount()
    {
        Rig rig;
        rig.connection.setResolver(
            tableResolver({ { QStringLiteral("branch.test"), { QHostAddress(QStringLiteral("203.0.113.7")) } } }));
        // The question takes longer than the whole limit, and the name and the connect have all of it.
        rig.connection.setConnectTimeout(std::chrono::milliseconds(1000));
        rig.connection.setPublicAddressCheck([](const QString &, const QHostAddress &) {
            // An operator who reads the question twice; events keep flowing as under a modal box.
            QTest::qWait(1500);
            return true;
        });
        rig.connection.setConnectStep([&](TelnetClient &client, const QHostAddress &, quint16) {
            client.setHost(QStringLiteral("127.0.0.1"));
            client.setPort(rig.router.port());
            client.connectToRouter();
        });
        rig.connection.ConnectRouter(QStringLiteral("branch.test"));
        // The question lasts 1500 ms against a limit of 1000 ms. A clock that ran on through it
        // would end the attempt as TimedOut.
        QTRY_COMPARE_WITH_TIMEOUT(rig.finished, std::vector<bool> { true }, kWaitMs);
        QVERIFY(rig.listener.failures.empty());
    }

    void closeByTheRouterIsReportedOnceWithWhetherItHadGreeted()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.router.close();
        // The recorded value tells whether the router had greeted: false here, as it closed before
        // any prompt.
        QTRY_COMPARE_WITH_TIMEOUT(rig.listener.closes, std::vector<bool> { false }, kWaitMs);

        QVERIFY(rig.connect());
        rig.userSent();
        rig.deliver("BusyBox v1\r\n# ");
        // Waits until the script has been sent, so that the reset that follows falls after the
        // greeting has been handled and is reported as true.
        QTRY_COMPARE_WITH_TIMEOUT(rig.listener.outcomes, std::vector<DialogueOutcome> { DialogueOutcome::ScriptSent },
                                  kWaitMs);
        rig.router.reset();
        QTRY_COMPARE_WITH_TIMEOUT(rig.listener.closes, (std::vector<bool> { false, true }), kWaitMs);

        // Closes made by this side are not the router's.
        QVERIFY(rig.connect());
        // Connecting again while connected makes the client drop the open connection, which is one
        // of the two closes on this side; the explicit disconnect is the other.
        QVERIFY(rig.connect());
        rig.connection.tnGate().disconnectFromRouter();
        rig.settle();
        QCOMPARE(rig.listener.closes, (std::vector<bool> { false, true }));
    }

    void closeComesAfterTheLastDelivery()
    {
        Rig rig;
        QVERIFY(rig.connect());
        std::vector<std::string> events;
        QObject::connect(&rig.connection.tnGate(), &TelnetClient::dataAvailable, &rig.connection,
                         [&](const std::string &text) { events.push_back("data:" + text); });
        QObject::connect(&rig.connection.tnGate(), &TelnetClient::closedByRouter, &rig.connection,
                         [&] { events.push_back("closed"); });
        rig.router.send("bye\r\n");
        rig.router.close();
        // The data and the close can reach the client together. The last text must be handed on
        // first, or a router's parting message would come after its connection was declared over.
        QTRY_COMPARE_WITH_TIMEOUT(events, (std::vector<std::string> { "data:bye\r\n", "closed" }), kWaitMs);
    }

    void manyConnectionsShareOneEventLoop()
    {
        constexpr int kRouters = 20;
        // Held by pointer because the lambdas keep the address of their Rig; a vector of Rig
        // objects would move them as it grows.
        std::vector<std::unique_ptr<Rig>> rigs;
        for (int i = 0; i < kRouters; ++i) {
            rigs.push_back(std::make_unique<Rig>());
            Rig &rig = *rigs.back();
            rig.password = "secret" + std::to_string(i);
            rig.router.onReceive = [&rig](LoopbackRouter &router, const QByteArray &) {
                // Compares everything received so far, so a line that arrives in pieces gets no
                // answer until it is complete. Each router expects its own password, so a mix-up
                // between connections would stall that login.
                if (router.received() == "root\r\n")
                    router.send("Password: ");
                else if (router.received() == QByteArray("root\r\n") + rig.password.c_str() + "\r\n")
                    router.send("BusyBox v1\r\n# ");
            };
            rig.router.onAccept = [](LoopbackRouter &router) { router.send("router login: "); };
        }
        // All attempts are started before any is waited for, so the logins overlap instead of
        // running one after the other.
        for (auto &rig : rigs)
            rig->connection.ConnectRouter(rig->router.address());
        for (auto &rig : rigs)
            QTRY_COMPARE_WITH_TIMEOUT(rig->listener.outcomes,
                                      std::vector<DialogueOutcome> { DialogueOutcome::ScriptSent }, kWaitMs);
        // The outcome follows the client's write; the router reads it as the event loop runs.
        for (auto &rig : rigs) {
            QTRY_COMPARE_WITH_TIMEOUT(rig->router.received(),
                                      QByteArray("root\r\n") + rig->password.c_str()
                                          + "\r\nnvram set wan_ifname=\"eth1\"\r\nnvram commit\r\nreboot\r\n",
                                      kWaitMs);
            QCOMPARE(rig->finished, std::vector<bool> { true });
        }
    }

    void routerGoneBeforeTheScriptGetsTheDisconnectBox_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addRow("closed") << false;
        QTest::addRow("reset") << true;
    }
    void routerGoneBeforeTheScriptGetsTheDisconnectBox()
    {
        QFETCH(bool, reset);
        Rig rig;
        QVERIFY(rig.connect());
        rig.userSent();
        // The router greets and is gone before the client has read the greeting.
        rig.router.send("BusyBox v1\r\n# ");
        // close() ends the connection in an orderly way and reset() aborts it. The client may
        // notice these at different points, but the user must see the same box.
        reset ? rig.router.reset() : rig.router.close();
        QTRY_COMPARE_WITH_TIMEOUT(rig.boxes.boxes.size(), 1u, kWaitMs);
        QCOMPARE(rig.boxes.boxes[0].text, std::string(WindowTexts::kDisconnectedText));
        QCOMPARE(rig.boxes.boxes[0].caption, std::string("连接错误"));
        QCOMPARE(rig.boxes.boxes[0].icon, MessageBoxes::Icon::Error);
        QVERIFY(!rig.connection.tnGate().connected());
        // After the loss a command is refused with false rather than queued for a connection that
        // no longer exists.
        QVERIFY(!rig.connection.SendCmd("more"));
        rig.settle();
        QCOMPARE(rig.boxes.boxes.size(), 1u);
    }

    void secondApplyWhileOpenReconnects()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.negotiate();
        QTcpSocket *first = rig.router.peer();
        QVERIFY(rig.connect());
        // The second connect must open a new connection, not reuse the one still open.
        QCOMPARE(rig.router.connections(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(first->state() != QAbstractSocket::ConnectedState || first->bytesAvailable() == 0,
                                 kWaitMs);
        QVERIFY(rig.boxes.boxes.empty());
        // The CR rule survives the new connect: commands were seen on the first connection.
        rig.deliver("login: ");
        // The expected bytes are "root" and CR without the earlier negotiation replies, so the
        // router's record starts over with the new peer while the client's memory of telnet
        // commands does not.
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), QByteArray("root\r"), kWaitMs);
    }

    void routerCloseEndsTheConnectionButNotTheCrRule()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.negotiate();
        rig.router.close();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.connection.tnGate().connected(), kWaitMs);
        QVERIFY(!rig.connection.SendCmd("x"));
        QVERIFY(rig.connect());
        rig.deliver("login: ");
        // A close by the router leaves telnetCommandSeen() as it was, so this login still ends in
        // CR alone; the next test shows that a disconnect by the client clears it.
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), QByteArray("root\r"), kWaitMs);
    }

    void disconnectNotifiesOnceAndRestartsTheCrRule()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.negotiate();
        // The spy has to exist before the disconnect, and its count is checked straight after the
        // call without running the loop, so the signal must be emitted within it.
        QSignalSpy notified(&rig.connection.tnGate(), &TelnetClient::disconnectedByClient);
        rig.connection.tnGate().disconnectFromRouter();
        QCOMPARE(notified.count(), 1);
        QVERIFY(!rig.connection.tnGate().connected());
        QVERIFY(!rig.connection.tnGate().telnetCommandSeen());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.router.peerOpen(), kWaitMs);
        QVERIFY(rig.connect());
        rig.deliver("login: ");
        // CR LF again, as on a fresh client, because the disconnect cleared the memory of telnet
        // commands.
        QTRY_COMPARE_WITH_TIMEOUT(rig.router.received(), QByteArray("root\r\n"), kWaitMs);
    }

    void bytesArrivingWhileADeliveryRunsTheEventLoopComeInOneLaterDelivery()
    {
        Rig rig;
        QVERIFY(rig.connect());
        bool boxOpen = false;
        bool deliveredWhileOpen = false;
        rig.script.slCmd = { "x" };
        rig.userSent();
        // A handler of the client's delivery that runs the event loop (a modal box would): the router's next lines
        // arrive meanwhile and are held for one later delivery.
        QObject::connect(&rig.connection.tnGate(), &TelnetClient::dataAvailable, &rig.connection,
                         [&](const std::string &received) {
                             // Remembers whether any delivery, of whatever text, came in while the
                             // handler below was still running.
                             deliveredWhileOpen = deliveredWhileOpen || boxOpen;
                             if (received != "BusyBox\r\n")
                                 return;
                             boxOpen = true;
                             rig.router.send("# x\r\n");
                             // "# x" with CR LF is 5 bytes, and "BusyBox" adds 7 to make the 12
                             // awaited next. Waiting on pendingInput() proves that the bytes have
                             // reached the client and are being held back.
                             QVERIFY(waitFor([&] { return rig.connection.tnGate().pendingInput() == 5; }));
                             rig.router.send("BusyBox");
                             QVERIFY(waitFor([&] { return rig.connection.tnGate().pendingInput() == 12; }));
                             QCOMPARE(rig.router.received(), QByteArray("x\r\n"));
                             boxOpen = false;
                         });
        rig.deliver("BusyBox\r\n");
        // The two sends made during the handler arrive joined as one text, after the handler has
        // returned.
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.deliveries, (std::vector<std::string> { "router login: ", "BusyBox\r\n", "# x\r\nBusyBox" }), kWaitMs);
        QVERIFY(!deliveredWhileOpen);
        // The script goes out once per login: the later marker line types nothing and shows no second box.
        QCOMPARE(rig.router.received(), QByteArray("x\r\n"));
        QCOMPARE(rig.boxes.boxes.size(), std::size_t(1));
    }

    void floodIsDeliveredInBoundedPieces()
    {
        Rig rig;
        QVERIFY(rig.connect());
        const QByteArray flood(1024 * 1024, 'x');
        rig.router.send(flood);
        std::size_t total = 0;
        QVERIFY(waitFor([&] {
            // Reset on each evaluation, because the predicate runs many times and adds up all
            // deliveries again.
            total = 0;
            for (const std::string &d : rig.deliveries)
                total += d.size();
            return total == static_cast<std::size_t>(flood.size());
        }));
        // The sum above shows that nothing was lost, and this that no single piece exceeds the
        // bound, so one flooding router cannot occupy the handlers with an unlimited text.
        for (const std::string &d : rig.deliveries)
            QVERIFY(d.size() <= static_cast<std::size_t>(TelnetClient::kMaxDelivery));
        QCOMPARE(rig.router.received(), QByteArray());
    }

    void reachesTheLoginPromptOfARealTelnetDaemon()
    {
#ifdef _WIN32
        QSKIP("no telnet daemon on Windows");
#else
        // The daemon is an optional program on the test machine, so its absence skips the test
        // instead of failing it.
        if (access(TelnetDaemonServer::kDaemon, X_OK) != 0)
            QSKIP("no telnet daemon installed");
        TelnetDaemonServer daemon;
        // Port 0 lets the system choose a free port, which is read back with serverPort() for the
        // address.
        QVERIFY(daemon.listen(QHostAddress::LocalHost, 0));
        ScriptedMessageBoxes boxes;
        ConnectionBoxes listener(boxes);
        CommandScript script;
        RouterConnection connection(
            Edition::V1_8, script, [] { return std::string("not-the-password"); }, listener);
        std::string text;
        QObject::connect(&connection.tnGate(), &TelnetClient::dataAvailable, &connection,
                         [&](const std::string &received) { text += received; });
        QSignalSpy finished(&connection, &RouterConnection::connectFinished);
        connection.ConnectRouter(QStringLiteral("127.0.0.1:%1").arg(daemon.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QVERIFY(finished.at(0).at(0).toBool());
        // The daemon asks for terminal type, speed, display, environment, echo and window size and prompts only once
        // every answer is in; "root" must reach its login for the password prompt to follow.
        QTRY_VERIFY_WITH_TIMEOUT(text.find("login: ") != std::string::npos, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(text.find("Password") != std::string::npos, kWaitMs);
        // A leftover FF in the delivered text would mean that part of the daemon's negotiation was
        // taken for output.
        QVERIFY(text.find('\xFF') == std::string::npos);
        QVERIFY(connection.tnGate().telnetCommandSeen());
#endif
    }
};

// Provides a main with an event loop but no GUI, which is enough because the boxes are scripted.
// The .moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(RouterConnectionTest)
#include "RouterConnectionTest.moc"
