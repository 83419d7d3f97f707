#include "ScriptedMessageBoxes.h"
#include "unit_wan.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Guards against a hung process only, a minute as a loaded machine may need; nothing here measures speed.
constexpr int kWaitMs = 60000;
// How long a connect that must not happen is given to happen before the test looks.
constexpr int kSettleMs = 500;
// Set in the copy of this test that runs inside its own network namespace.
constexpr char kInNamespace[] = "PORTLOOM_TEST_IN_NETNS";

struct Run
{
    int exitCode = -1;
    QByteArray err;
};

Run runCli(const QStringList &args)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PORTLOOM_PASSWORD"), QStringLiteral("not-used"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(PORTLOOM_CLI_BINARY), args);
    // The listeners live on this thread and only count; the kernel accepts for them meanwhile.
    if (!process.waitForFinished(kWaitMs))
        process.kill();
    process.waitForFinished();
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardError() };
}

// A listener that counts the connections made to it.
struct Listener
{
    QTcpServer server;
    int connections = 0;

    bool listen(const char *address, quint16 port)
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                socket->deleteLater();
            }
        });
        return server.listen(QHostAddress(QString::fromLatin1(address)), port);
    }
};

} // namespace

/// "192.168.1.010" once reached 192.168.1.8 (read as octal) and was reported as succeeded. Inside a network namespace
/// with only loopback, listeners on 192.168.1.8 and 192.168.1.10 show that neither program contacts any router for
/// it, while the address written plainly does reach 192.168.1.10.
class PaddedAddressTest : public QObject
{
    Q_OBJECT

private slots:
    void paddedAddressReachesNoRouter();

private:
    void insideNamespace();
};

void PaddedAddressTest::paddedAddressReachesNoRouter()
{
    if (qEnvironmentVariableIsSet(kInNamespace)) {
        insideNamespace();
        return;
    }
    QProcess probe;
    probe.start(QStringLiteral("unshare"), { QStringLiteral("-n"), QStringLiteral("true") });
    if (!probe.waitForFinished(kWaitMs) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("unshare -n is not permitted here (needs root or user namespaces); no other address may be used");

    // The same test again, in a namespace of its own whose loopback also carries the two router addresses.
    QProcess inner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInNamespace), QStringLiteral("1"));
    inner.setProcessEnvironment(environment);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QStringLiteral("unshare"),
                { QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("ip link set lo up && ip addr add 192.168.1.8/32 dev lo && "
                                 "ip addr add 192.168.1.10/32 dev lo && exec \"$0\" paddedAddressReachesNoRouter"),
                  QCoreApplication::applicationFilePath() });
    QVERIFY(inner.waitForFinished(3 * kWaitMs));
    const QByteArray output = inner.readAll();
    QVERIFY2(inner.exitStatus() == QProcess::NormalExit && inner.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : PaddedAddressTest::paddedAddressReachesNoRouter()"), output.constData());
}

void PaddedAddressTest::insideNamespace()
{
    Listener at8;
    Listener at10;
    QVERIFY(at8.listen("192.168.1.8", 0));
    const quint16 port = at8.server.serverPort();
    QVERIFY(at10.listen("192.168.1.10", port));
    const QString padded = QStringLiteral("192.168.1.010:%1").arg(port);
    const QString plain = QStringLiteral("192.168.1.10:%1").arg(port);

    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("site.json"));
    const QString routers = dir.filePath(QStringLiteral("routers.txt"));
    {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    {
        QFile file(routers);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# padded to line up\n" + padded.toLatin1() + "\n");
    }
    const QStringList apply { QStringLiteral("apply"), QStringLiteral("--settings"), settings };
    const QByteArray why = "is not a router address; a part with a leading zero is read as octal by some programs "
                           "and as decimal by others: write 192.168.1.10";

    // The terminal program: a usage error naming the line and the address, before any router is contacted.
    const Run fromFile = runCli(apply + QStringList { QStringLiteral("--routers"), routers });
    QCOMPARE(fromFile.exitCode, 2);
    QVERIFY2(fromFile.err.contains(routers.toUtf8() + ":2: \"" + padded.toLatin1() + "\" " + why), fromFile.err);
    const Run fromOption = runCli(apply + QStringList { QStringLiteral("--router"), padded });
    QCOMPARE(fromOption.exitCode, 2);
    QVERIFY2(fromOption.err.contains("--router \"" + padded.toLatin1() + "\" " + why), fromOption.err);

    // The window: the connection-error box, and no connection.
    ScriptedMessageBoxes boxes;
    TfrmWan window(Edition::V1_8, boxes);
    window.show();
    window.findChild<QLineEdit *>(QStringLiteral("eIp"))->setText(padded);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("bbOk")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.captions(), std::vector<std::string> { "连接错误" }, kWaitMs);
    QCOMPARE(boxes.boxes.front().text, std::string("连接WAYOS路由器失败，请确定管理IP地址是否正确"));

    QTest::qWait(kSettleMs);
    QCOMPARE(at8.connections, 0);
    QCOMPARE(at10.connections, 0);

    // The same address written plainly reaches 192.168.1.10, so the listeners would have seen a wrong connect.
    const Run reached = runCli(
        apply + QStringList { QStringLiteral("--router"), plain, QStringLiteral("--timeout"), QStringLiteral("1") });
    QCOMPARE(reached.exitCode, 1);
    QTRY_COMPARE_WITH_TIMEOUT(at10.connections, 1, kWaitMs);
    QCOMPARE(at8.connections, 0);
}

QTEST_MAIN(PaddedAddressTest)
#include "PaddedAddressTest.moc"
