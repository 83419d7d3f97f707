#include "RouterConnection.h"

#include "LoopbackRouter.h"
#include "RouterDialogue.h"
#include "ScriptedMessageBoxes.h"
#include "TelnetClient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const QByteArray kDoTtype("\xFF\xFD\x18", 3);
const QByteArray kWillTtype("\xFF\xFB\x18", 3);
const QByteArray kSend("\xFF\xFA\x18\x01\xFF\xF0", 6);
const QByteArray kIsDumb = QByteArray("\xFF\xFA\x18\x00", 4) + "dumb" + QByteArray("\xFF\xF0", 2);

/// One client with its router, boxes and script, as the window holds them.
struct Rig
{
    explicit Rig(Edition edition = Edition::V1_8)
        : connection(edition, boxes, script, [this] { return password; })
    {
        QObject::connect(&connection.tnGate(), &TelnetClient::dataAvailable, &connection,
                         [this](const std::string &text) { deliveries.push_back(text); });
        QObject::connect(&connection, &RouterConnection::connectFinished, &connection,
                         [this](bool ok) { finished.push_back(ok); });
    }

    /// Connects to the loopback router and waits until the attempt has ended.
    bool connect()
    {
        const std::size_t before = finished.size();
        connection.ConnectRouter(router.address());
        if (!QTest::qWaitFor([&] { return finished.size() > before && router.peer(); }))
            return false;
        return finished.back();
    }

    /// Sends bytes from the router and waits until the client has handed them to the dialogue.
    void deliver(const QByteArray &data)
    {
        const std::size_t before = deliveries.size();
        router.send(data);
        QVERIFY(QTest::qWaitFor([&] { return deliveries.size() > before; }));
    }

    /// Lets the event loop run until nothing more arrives at the router (used to show that nothing was sent).
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QTest::qWait(20);
    }

    /// Brings the client past the negotiation, so CR goes out alone.
    void negotiate()
    {
        deliver(kDoTtype + kSend);
        QTRY_COMPARE(router.received(), kWillTtype + kIsDumb);
    }

    LoopbackRouter router;
    ScriptedMessageBoxes boxes;
    CommandScript script { { "nvram set wan_ifname=\"eth1\"", "nvram commit", "reboot" }, {} };
    std::string password = "secret";
    RouterConnection connection;
    std::vector<std::string> deliveries;
    std::vector<bool> finished;
};

/// Runs the system's telnet daemon on each connection to a loopback port, the way inetd would.
class TelnetDaemonServer : public QTcpServer
{
public:
    static constexpr const char *kDaemon = "/usr/sbin/telnetd";

    ~TelnetDaemonServer() override
    {
        for (const pid_t pid : m_children) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const int fd = static_cast<int>(descriptor);
        // The daemon expects a blocking socket on its standard input and output.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char daemon[] = "/usr/sbin/telnetd";
        char noHostInfo[] = "-h";
        char *argv[] = { daemon, noHostInfo, nullptr };
        pid_t pid = 0;
        if (posix_spawn(&pid, kDaemon, &actions, nullptr, argv, environ) == 0)
            m_children.push_back(pid);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fd);
    }

private:
    std::vector<pid_t> m_children;
};

} // namespace

class RouterConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void promptBeforeAnyCommandGetsCrLf()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.deliver("\r\nrouter login: ");
        QTRY_COMPARE(rig.router.received(), QByteArray("root\r\n"));
    }

    void negotiationThenLoginGetsCrAlone()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.deliver(kDoTtype);
        rig.deliver(kSend + "router login: ");
        QTRY_COMPARE(rig.router.received(), kWillTtype + kIsDumb + "root\r");
        QVERIFY(rig.connection.tnGate().telnetCommandSeen());
    }

    void negotiationOnlyReachesTheHandlerEmpty()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.deliver(QByteArray("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x1F", 9));
        QCOMPARE(rig.deliveries, std::vector<std::string> { "" });
        rig.settle();
        QCOMPARE(rig.router.received(), QByteArray("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFC\x1F", 9));
        QVERIFY(rig.boxes.boxes.empty());
    }

    void iacIacBothWays()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.deliver(QByteArray("a\xFF\xFF", 3));
        rig.deliver(QByteArray("\xFF\xFF"
                               "b",
                               3));
        QCOMPARE(rig.deliveries,
                 (std::vector<std::string> { "a\xFF",
                                             "\xFF"
                                             "b" }));
        QVERIFY(rig.connection.SendCmd("x\xFFy"));
        QTRY_COMPARE(rig.router.received(), QByteArray("x\xFF\xFFy\r\n"));
    }

    void wrongPasswordBoxBeforeTheNextLogin()
    {
        Rig rig;
        QVERIFY(rig.connect());
        QByteArray atBox = "unset";
        rig.boxes.whileOpen = [&](const ScriptedMessageBoxes::Box &) {
            QCoreApplication::processEvents();
            atBox = rig.router.received();
        };
        rig.deliver("Login incorrect\r\nrouter login: ");
        QTRY_COMPARE(rig.router.received(), QByteArray("root\r\n"));
        QCOMPARE(atBox, QByteArray());
        QCOMPARE(rig.boxes.captions(), std::vector<std::string> { "密码错误" });
    }

    void passwordSplitAcrossDeliveriesSendsNothing()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.deliver("Passw");
        rig.deliver("ord: ");
        rig.settle();
        QCOMPARE(rig.router.received(), QByteArray());
        QCOMPARE(rig.deliveries, (std::vector<std::string> { "Passw", "ord: " }));
    }

    void fullLoginTypesTheScriptInOneWrite()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.negotiate();
        rig.deliver("router login: ");
        rig.deliver("Password: ");
        const quint64 writes = rig.connection.tnGate().writeCount();
        rig.deliver("\r\n\r\nBusyBox v1.01 (2010.01.01) Built-in shell (ash)\r\n# ");
        QTRY_COMPARE(rig.router.received(),
                     kWillTtype + kIsDumb + "root\rsecret\rnvram set wan_ifname=\"eth1\"\rnvram commit\rreboot\r");
        QCOMPARE(rig.connection.tnGate().writeCount(), writes + 1);
        QCOMPARE(rig.boxes.captions(), std::vector<std::string> { "提示信息" });
    }

    void scriptLargerThanTheSendBufferArrivesWhole()
    {
        Rig rig;
        rig.script.slCmd.assign(40000, std::string(99, 'n'));
        QVERIFY(rig.connect());
        rig.negotiate();
        rig.router.send("BusyBox");
        QTRY_COMPARE(rig.router.received().size(), qsizetype(kWillTtype.size() + kIsDumb.size() + 40000 * 100));
        QTRY_COMPARE(rig.boxes.captions(), std::vector<std::string> { "提示信息" });
    }

    void greetingMarkersByEdition_data()
    {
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
        rig.deliver(greeting);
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
        rig.deliver("Password: ");
        QTRY_COMPARE(rig.router.received(), QByteArray("\r\n"));
        rig.deliver("BusyBox");
        rig.settle();
        QCOMPARE(rig.router.received(), QByteArray("\r\n"));
        QCOMPARE(rig.boxes.captions(), std::vector<std::string> { "提示信息" });
    }

    void connectFailureShowsTheConnectionErrorBox_data()
    {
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
            address = rig.router.address();
            rig.router.stopListening();
        }
        rig.connection.ConnectRouter(address);
        QVERIFY(rig.connection.isConnecting());
        QVERIFY(rig.finished.empty());
        QTRY_COMPARE(rig.finished, std::vector<bool> { false });
        QVERIFY(!rig.connection.isConnecting());
        QCOMPARE(rig.boxes.boxes.size(), 1u);
        QCOMPARE(rig.boxes.boxes[0].text, std::string(RouterMessages::kConnectFailedText));
        QCOMPARE(rig.boxes.boxes[0].caption, std::string("连接错误"));
        QCOMPARE(rig.boxes.boxes[0].icon, MessageBoxes::Icon::Error);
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
        // The router greets and is gone before the client has read the greeting.
        rig.router.send("BusyBox v1\r\n# ");
        reset ? rig.router.reset() : rig.router.close();
        QTRY_COMPARE(rig.boxes.boxes.size(), 1u);
        QCOMPARE(rig.boxes.boxes[0].text, std::string(RouterMessages::kDisconnectedText));
        QCOMPARE(rig.boxes.boxes[0].caption, std::string("连接错误"));
        QCOMPARE(rig.boxes.boxes[0].icon, MessageBoxes::Icon::Error);
        QVERIFY(!rig.connection.tnGate().connected());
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
        QCOMPARE(rig.router.connections(), 2);
        QTRY_VERIFY(first->state() != QAbstractSocket::ConnectedState || first->bytesAvailable() == 0);
        QVERIFY(rig.boxes.boxes.empty());
        // The CR rule survives the new connect: commands were seen on the first connection.
        rig.deliver("login: ");
        QTRY_COMPARE(rig.router.received(), QByteArray("root\r"));
    }

    void routerCloseEndsTheConnectionButNotTheCrRule()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.negotiate();
        rig.router.close();
        QTRY_VERIFY(!rig.connection.tnGate().connected());
        QVERIFY(!rig.connection.SendCmd("x"));
        QVERIFY(rig.connect());
        rig.deliver("login: ");
        QTRY_COMPARE(rig.router.received(), QByteArray("root\r"));
    }

    void disconnectNotifiesOnceAndRestartsTheCrRule()
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.negotiate();
        QSignalSpy notified(&rig.connection.tnGate(), &TelnetClient::disconnectedByClient);
        rig.connection.tnGate().disconnectFromRouter();
        QCOMPARE(notified.count(), 1);
        QVERIFY(!rig.connection.tnGate().connected());
        QVERIFY(!rig.connection.tnGate().telnetCommandSeen());
        QTRY_VERIFY(!rig.router.peerOpen());
        QVERIFY(rig.connect());
        rig.deliver("login: ");
        QTRY_COMPARE(rig.router.received(), QByteArray("root\r\n"));
    }

    void bytesArrivingWhileABoxIsOpenComeInOneLaterDelivery()
    {
        Rig rig;
        QVERIFY(rig.connect());
        int depth = 0;
        int deepest = 0;
        QObject::connect(&rig.connection.tnGate(), &TelnetClient::dataAvailable, &rig.connection,
                         [&](const std::string &) { deepest = std::max(deepest, ++depth); });
        rig.boxes.whileOpen = [&](const ScriptedMessageBoxes::Box &) {
            // A modal box runs the event loop: the router's next lines arrive while it is open.
            rig.router.send("router login: \r\n");
            QVERIFY(QTest::qWaitFor([&] { return rig.connection.tnGate().pendingInput() == 16; }));
            rig.router.send("Password: ");
            QVERIFY(QTest::qWaitFor([&] { return rig.connection.tnGate().pendingInput() == 26; }));
            QCOMPARE(rig.router.received(), QByteArray());
            --depth;
        };
        rig.deliver("Login incorrect\r\n");
        QTRY_COMPARE(rig.router.received(), QByteArray("root\r\nsecret\r\n"));
        QCOMPARE(rig.deliveries, (std::vector<std::string> { "Login incorrect\r\n", "router login: \r\nPassword: " }));
        QCOMPARE(deepest, 1);
    }

    void floodIsDeliveredInBoundedPieces()
    {
        Rig rig;
        QVERIFY(rig.connect());
        const QByteArray flood(1024 * 1024, 'x');
        rig.router.send(flood);
        std::size_t total = 0;
        QVERIFY(QTest::qWaitFor([&] {
            total = 0;
            for (const std::string &d : rig.deliveries)
                total += d.size();
            return total == static_cast<std::size_t>(flood.size());
        }));
        for (const std::string &d : rig.deliveries)
            QVERIFY(d.size() <= static_cast<std::size_t>(TelnetClient::kMaxDelivery));
        QCOMPARE(rig.router.received(), QByteArray());
    }

    void reachesTheLoginPromptOfARealTelnetDaemon()
    {
        if (access(TelnetDaemonServer::kDaemon, X_OK) != 0)
            QSKIP("no telnet daemon installed");
        TelnetDaemonServer daemon;
        QVERIFY(daemon.listen(QHostAddress::LocalHost, 0));
        ScriptedMessageBoxes boxes;
        CommandScript script;
        RouterConnection connection(Edition::V1_8, boxes, script, [] { return std::string("not-the-password"); });
        std::string text;
        QObject::connect(&connection.tnGate(), &TelnetClient::dataAvailable, &connection,
                         [&](const std::string &received) { text += received; });
        QSignalSpy finished(&connection, &RouterConnection::connectFinished);
        connection.ConnectRouter(QStringLiteral("127.0.0.1:%1").arg(daemon.serverPort()));
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(0).toBool());
        // The daemon asks for terminal type, speed, display, environment, echo and window size and prompts only once
        // every answer is in; "root" must reach its login for the password prompt to follow.
        QTRY_VERIFY_WITH_TIMEOUT(text.find("login: ") != std::string::npos, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(text.find("Password") != std::string::npos, 20000);
        QVERIFY(text.find('\xFF') == std::string::npos);
        QVERIFY(connection.tnGate().telnetCommandSeen());
    }
};

QTEST_GUILESS_MAIN(RouterConnectionTest)
#include "RouterConnectionTest.moc"
