#include "CommandScript.h"
#include "Controls.h"
#include "LoopbackRouter.h"
#include "ReadAnswers.h"
#include "ReadViewers.h"
#include "RouterConnection.h"
#include "ScriptedMessageBoxes.h"
#include "SpinEdit.h"
#include "TelnetClient.h"
#include "unit_wan.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <climits>
#include <map>
#include <memory>

namespace {

// The read's limit where a test has it pass; elsewhere the window's own limits apply, which no slow turn of the event
// loop on a busy machine comes near.
constexpr std::chrono::milliseconds kShortLimit { 1000 };
// Generous: a wait ends as soon as what it waits for has happened, and a busy machine may take its time.
constexpr int kWaitMs = 60000;

const std::string kConnectError = "连接错误";

// A router whose shell answers the window's read lines from `values`, as the shell prints them (see ReadAnswers.h).
// Each typed line is echoed first, as a shell does. Only the first `answered` read lines get an answer; after them
// the shell falls silent, or hangs up with `hangUp`. `show`: whether its nvram has "show". With `chunk`, what the shell
// sends leaves in writes of that many bytes, one per event loop turn.
class ReadingRouter
{
public:
    std::map<QByteArray, QByteArray> values;
    int answered = INT_MAX;
    readanswers::Show show = readanswers::Show::Listed;
    bool hangUp = false;
    bool greets = true; ///< false: hangs up once the password is typed
    int chunk = 0;
    int interval = 0; ///< milliseconds between two chunks
    QByteArray password = PORTLOOM_DEFAULT_PASSWORD;

    ReadingRouter()
    {
        router.onAccept = [this](LoopbackRouter &) { say("router login: "); };
        router.onReceive = [this](LoopbackRouter &, const QByteArray &bytes) { take(bytes); };
        m_writer.setInterval(0);
        m_writerInterval = &interval;
        QObject::connect(&m_writer, &QTimer::timeout, [this] { writeSome(); });
    }

    QString address() const { return router.address(); }
    /// The lines typed after the password.
    QList<QByteArray> typedInShell() const { return m_shellLines; }

    LoopbackRouter router;

private:
    void take(const QByteArray &bytes)
    {
        m_line += bytes;
        for (qsizetype end; (end = m_line.indexOf('\r')) >= 0;) {
            const QByteArray line = m_line.left(end);
            // The client ends a line with CR LF (or CR NUL).
            m_line.remove(0, end + (end + 1 < m_line.size() ? 2 : 1));
            react(line);
        }
    }

    void react(const QByteArray &line)
    {
        if (m_stage == Stage::Login) {
            m_stage = Stage::Password;
            say("\r\nPassword: ");
        } else if (m_stage == Stage::Password) {
            if (line != password) {
                // Three tries, as a router's login gives.
                if (++m_failedLogins == 3) {
                    say("\r\nLogin incorrect\r\n");
                    hangUpAfterSending();
                    return;
                }
                m_stage = Stage::Login;
                say("\r\nLogin incorrect\r\nrouter login: ");
            } else if (!greets) {
                router.close();
            } else {
                say("\r\n\r\nBusyBox v1.36.1 built-in shell (ash)\r\n# ");
                m_stage = Stage::Shell;
            }
        } else {
            m_shellLines << line;
            shell(line);
        }
    }

    void shell(const QByteArray &line)
    {
        if (m_answeredSoFar >= answered) {
            if (hangUp)
                hangUpAfterSending();
            return;
        }
        QByteArray out = line + "\r\n";
        if (const auto printed
            = readanswers::answer(std::string_view(line.constData(), std::size_t(line.size())), values, show)) {
            ++m_answeredSoFar;
            out += QByteArray::fromStdString(*printed);
        }
        say(out + "# ");
    }

    void say(const QByteArray &bytes)
    {
        // The login prompts come whole: the window looks at each delivery on its own until the shell greets.
        if (chunk == 0 || m_stage != Stage::Shell) {
            router.send(bytes);
            return;
        }
        m_unsent += bytes;
        if (!m_writer.isActive())
            m_writer.start(*m_writerInterval);
    }

    void writeSome()
    {
        router.send(m_unsent.left(chunk));
        m_unsent.remove(0, chunk);
        if (!m_unsent.isEmpty())
            return;
        m_writer.stop();
        if (m_hangingUp)
            router.close();
    }

    // What was said so far goes out before the close.
    void hangUpAfterSending()
    {
        m_hangingUp = true;
        if (m_unsent.isEmpty())
            router.close();
    }

    enum class Stage { Login, Password, Shell };
    Stage m_stage = Stage::Login;
    QByteArray m_line;
    QList<QByteArray> m_shellLines;
    int m_answeredSoFar = 0;
    int m_failedLogins = 0;
    bool m_hangingUp = false;
    QByteArray m_unsent;
    QTimer m_writer;
    const int *m_writerInterval = nullptr;
};

} // namespace

class ReadWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readShowsTheLayoutInAViewerAndTypesNothingElse();
    void partialReadsShowWhatCameWithTheRestMarked_data();
    void partialReadsShowWhatCameWithTheRestMarked();
    void nothingReadSaysWhyWithoutBlamingTheAddress_data();
    void nothingReadSaysWhyWithoutBlamingTheAddress();
    void slowSteadyRouterIsReadWhole();
    void wrongPasswordShowsItsBoxOnly();
    void refusedBuildShowsTheWarningInsteadOfTheChanges_data();
    void refusedBuildShowsTheWarningInsteadOfTheChanges();
    void readConnectsAsAnApplyDoes();
    void publicAddressAsksFirst();
    void readGivenUpSaysNothing_data();
    void readGivenUpSaysNothing();

private:
    template<class T> T *control(const char *name) const { return findControl<T>(*m_window, name); }
    void click(const char *name) const;

    ScriptedMessageBoxes m_boxes;
    std::unique_ptr<TfrmWan> m_window;
    std::unique_ptr<ReadViewers> m_viewers;
};

void ReadWindowTest::init()
{
    m_boxes = ScriptedMessageBoxes();
    m_window = std::make_unique<TfrmWan>(Edition::V1_8, m_boxes);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_viewers = std::make_unique<ReadViewers>(m_window.get());
}

void ReadWindowTest::cleanup()
{
    m_viewers.reset();
    m_window.reset();
}

void ReadWindowTest::click(const char *name) const
{
    QWidget *widget = control<QWidget>(name);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(5, widget->height() / 2));
}

void ReadWindowTest::readShowsTheLayoutInAViewerAndTypesNothingElse()
{
    ReadingRouter router;
    router.values = { { "jhl_vlan", "eth1|1,2<" },
                      { "wan_ifname", "eth1.1" },
                      { "mac_wan", "00:11:22:33:44:55" },
                      { "wan1_ifname", "eth1.2" } };
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbRead");
    QTRY_COMPARE_WITH_TIMEOUT(m_viewers->seen.size(), std::size_t(1), kWaitMs);
    const ReadViewers::Viewer &viewer = m_viewers->seen.front();
    QCOMPARE(viewer.name, QString("frmRead"));
    QCOMPARE(viewer.title, QString("路由器当前设置"));
    QVERIFY(viewer.ownedByWindow);
    QVERIFY(viewer.modal);
    QVERIFY(viewer.readOnly);
    QVERIFY(viewer.selectable);
    QCOMPARE(viewer.copied, viewer.text);
    const QStringList lines = viewer.text.split('\n');
    // What an apply would change comes first (the window's defaults: 24 WANs on adapter 1 with random MACs), then
    // the router as it is.
    QCOMPARE(lines.mid(0, 4),
             (QStringList { "路由器管理地址：" + router.address(), "", "立即设置将改变：",
                            "jhl_vlan: \"eth1|1,2<\" -> "
                            "\"eth1|1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24<\"" }));
    const qsizetype map = lines.indexOf(QStringLiteral("VLAN映射：eth1|1,2<"));
    QVERIFY(map > 4);
    QCOMPARE(lines.mid(map - 2, 6),
             (QStringList { "24 个 MAC 地址将重新随机生成", "", "VLAN映射：eth1|1,2<",
                            "广域网1：eth1.1，MAC 00:11:22:33:44:55", "广域网2：eth1.2，无 MAC",
                            "广域网3：（空），无 MAC" }));
    QVERIFY(!lines.contains(QStringLiteral("wan1_ifname: \"eth1.2\" -> \"eth1.2\"")));

    // Only the read: the show between its markers, then the window closed the session.
    const QList<QByteArray> typed = router.typedInShell();
    QCOMPARE(typed.size(), 1);
    for (const QByteArray &line : typed)
        QVERIFY2(line.startsWith("printf ") && !line.contains("nvram set") && !line.contains("commit")
                     && !line.contains("reboot"),
                 line.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!router.router.peerOpen(), kWaitMs);
    QVERIFY(m_boxes.boxes.empty());
    QVERIFY(m_window->script().slCmd.empty());
    QVERIFY(m_window->script().sCode.empty());
}

void ReadWindowTest::partialReadsShowWhatCameWithTheRestMarked_data()
{
    QTest::addColumn<int>("answered");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("notRead");
    // A router without "show" has every key read on its own: it answers the show line and 5 keys.
    QTest::addRow("falls silent after 5 keys") << 6 << false << 0 << QByteArray("eth7") << "eth7" << 124;
    QTest::addRow("hangs up after 5 keys") << 6 << true << 0 << QByteArray("eth7") << "eth7" << 124;
    QTest::addRow("hangs up in small writes") << 6 << true << 3 << QByteArray("eth7") << "eth7" << 124;
    QTest::addRow("every key in small writes") << INT_MAX << false << 7 << QByteArray("eth1.4") << "eth1.4" << 0;
    QTest::addRow("bytes that are not text")
        << INT_MAX << false << 0 << QByteArray("eth1\x1b[0m\xc3(\xfe") << "eth1\\x1B[0m\\xC3(\\xFE" << 0;
}

void ReadWindowTest::partialReadsShowWhatCameWithTheRestMarked()
{
    QFETCH(int, answered);
    QFETCH(bool, hangUp);
    QFETCH(int, chunk);
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QFETCH(int, notRead);
    ReadingRouter router;
    router.answered = answered;
    router.hangUp = hangUp;
    router.chunk = chunk;
    if (answered != INT_MAX)
        router.show = readanswers::Show::Missing;
    router.values = { { "jhl_vlan", "eth1|4<" }, { "wan3_ifname", value }, { "mac3_wan", "00:AA:BB:CC:DD:EE" } };
    // Only the router that falls silent is to reach the read's limit. The others keep the window's own: a few bytes a
    // turn of the event loop can take longer than the short one where the turns are slow (Qt's timers on Windows,
    // under Wine, a busy machine).
    if (notRead != 0 && !hangUp)
        m_window->setReadTimeout(kShortLimit);
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbRead");
    QTRY_COMPARE_WITH_TIMEOUT(m_viewers->seen.size(), std::size_t(1), kWaitMs);
    const QStringList lines = m_viewers->seen.front().text.split('\n');
    QCOMPARE(lines.at(1), notRead ? QStringLiteral("注意：路由器未答完，%1 项未读到").arg(notRead) : QString());
    const qsizetype first = lines.indexOf(QStringLiteral("VLAN映射：eth1|4<"));
    QVERIFY(first > 2);
    // Keys 1..5 are the map and WANs 1..4; the MACs come after all 64 interfaces.
    QCOMPARE(lines.at(first + 4), "广域网4：" + shown + (notRead ? "，MAC（未读到）" : "，MAC 00:AA:BB:CC:DD:EE"));
    QCOMPARE(lines.at(first + 5),
             notRead ? QString("广域网5：（未读到），MAC（未读到）") : QString("广域网5：（空），无 MAC"));
    QVERIFY(m_boxes.boxes.empty());
    QTRY_VERIFY_WITH_TIMEOUT(!router.router.peerOpen(), kWaitMs);
}

void ReadWindowTest::nothingReadSaysWhyWithoutBlamingTheAddress_data()
{
    QTest::addColumn<bool>("greets");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<std::string>("text");
    const std::string closed = "与WAYOS路由器的连接已断开，读取未完成";
    QTest::addRow("hangs up before the shell") << false << false << closed;
    QTest::addRow("shell never answers") << true << false << std::string("路由器在1秒内没有回答，读取未完成");
    QTest::addRow("shell hangs up at once") << true << true << closed;
}

// The connection was made, so the box says what the router did, not that the address is wrong.
void ReadWindowTest::nothingReadSaysWhyWithoutBlamingTheAddress()
{
    QFETCH(bool, greets);
    QFETCH(bool, hangUp);
    QFETCH(std::string, text);
    ReadingRouter router;
    router.greets = greets;
    router.answered = 0;
    router.hangUp = hangUp;
    // The shell that never answers is to reach the read's limit; where the router closes, it never passes.
    if (greets && !hangUp)
        m_window->setReadTimeout(kShortLimit);
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbRead");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { kConnectError }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, text);
    QCOMPARE(m_boxes.boxes.front().icon, MessageBoxes::Icon::Error);
    QVERIFY(!m_window->isBusy());
    QTest::qWait(300);
    QVERIFY(m_viewers->seen.empty());
    QCOMPARE(m_boxes.boxes.size(), std::size_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(!router.router.peerOpen(), kWaitMs);
}

void ReadWindowTest::wrongPasswordShowsItsBoxOnly()
{
    ReadingRouter router;
    router.password = "another";
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbRead");
    QTRY_VERIFY_WITH_TIMEOUT(!m_boxes.boxes.empty(), kWaitMs);
    QCOMPARE(m_boxes.boxes.front().caption, std::string("密码错误"));
    // The window closes the connection at the box and ends the read without another word.
    QTRY_VERIFY_WITH_TIMEOUT(!router.router.peerOpen(), kWaitMs);
    QTest::qWait(300);
    for (const ScriptedMessageBoxes::Box &box : m_boxes.boxes)
        QCOMPARE(box.caption, std::string("密码错误"));
    QVERIFY(m_viewers->seen.empty());
}

void ReadWindowTest::refusedBuildShowsTheWarningInsteadOfTheChanges_data()
{
    QTest::addColumn<QString>("firstId"); // of row 2
    QTest::addColumn<QString>("count"); // of row 2, beside row 1's 24
    QTest::addColumn<QString>("warning");
    QTest::addRow("65 WANs") << "1"
                             << "41" << QStringLiteral("WayOs最多支持64WAN,您当前总数量为：65 ，已经超过，请重设！");
    QTest::addRow("VLAN IDs past 4094") << "4090"
                                        << "10"
                                        << QString("VLAN ID最大为4094，第2行（网卡2）的VLAN为4090至4099，已经超过，"
                                                   "请重设！");
}

void ReadWindowTest::refusedBuildShowsTheWarningInsteadOfTheChanges()
{
    QFETCH(QString, firstId);
    QFETCH(QString, count);
    QFETCH(QString, warning);
    ReadingRouter router;
    control<QLineEdit>("eIp")->setText(router.address());
    click("cb2");
    for (const auto &[name, text] : { std::pair { "eNum2", count }, std::pair { "eId2", firstId } }) {
        auto *field = control<SpinEdit>(name);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    click("bbRead");
    QTRY_COMPARE_WITH_TIMEOUT(m_viewers->seen.size(), std::size_t(1), kWaitMs);
    QCOMPARE(m_boxes.captions(), std::vector<std::string> { "警告" });
    QCOMPARE(QString::fromStdString(m_boxes.boxes.front().text), warning);
    QVERIFY(!m_viewers->seen.front().text.contains("立即设置将改变："));
    QVERIFY(m_viewers->seen.front().text.endsWith("广域网64：（空），无 MAC\n"));
    QVERIFY(m_window->script().slCmd.empty());
}

void ReadWindowTest::readConnectsAsAnApplyDoes()
{
    // Busy cursor and no input while connecting; a refused connect gets the apply's box.
    QString closed;
    {
        LoopbackRouter gone;
        closed = gone.address();
    }
    control<QLineEdit>("eIp")->setText(closed);
    click("bbRead");
    QVERIFY(m_window->isConnecting());
    QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    click("cb2");
    QVERIFY(!control<QCheckBox>("cb2")->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { kConnectError }, kWaitMs);
    QVERIFY(!m_window->isConnecting());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(m_viewers->seen.empty());

    // An address that is not "HOST" or "HOST:PORT" fails the same way.
    control<QLineEdit>("eIp")->setText(QStringLiteral("127.0.0.1:99999"));
    click("bbRead");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), (std::vector<std::string> { kConnectError, kConnectError }), kWaitMs);
}

void ReadWindowTest::publicAddressAsksFirst()
{
    ReadingRouter router;
    QStringList connectedTo;
    const quint16 port = router.router.port();
    m_window->setConnectionSetup([&](RouterConnection &connection) {
        connection.setResolver([](const QString &, QObject *context, std::function<void(const QHostInfo &)> done) {
            QHostInfo info;
            info.setAddresses({ QHostAddress(QStringLiteral("203.0.113.7")) });
            QMetaObject::invokeMethod(
                context, [done, info] { done(info); }, Qt::QueuedConnection);
        });
        // Noted, and sent to the loopback router instead: no packet leaves the machine.
        connection.setConnectStep([&, port](TelnetClient &client, const QHostAddress &address, quint16 typedPort) {
            connectedTo << QStringLiteral("%1 %2").arg(address.toString()).arg(typedPort);
            client.setHost(QStringLiteral("127.0.0.1"));
            client.setPort(port);
            client.connectToRouter();
        });
    });
    control<QLineEdit>("eIp")->setText(QStringLiteral("branch.test"));
    m_boxes.answers = { false };
    click("bbRead");
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isConnecting(), kWaitMs);
    QCOMPARE(m_boxes.captions(), std::vector<std::string> { "安全提示" });
    QVERIFY(connectedTo.isEmpty());

    m_boxes.answers = { true };
    click("bbRead");
    QTRY_COMPARE_WITH_TIMEOUT(m_viewers->seen.size(), std::size_t(1), kWaitMs);
    QCOMPARE(connectedTo, QStringList { QStringLiteral("203.0.113.7 23") });
    QVERIFY(m_viewers->seen.front().text.startsWith("路由器管理地址：branch.test\n"));
}

void ReadWindowTest::readGivenUpSaysNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("window closed") << QStringLiteral("window closed");
    QTest::addRow("second click while busy") << QStringLiteral("second click");
}

void ReadWindowTest::readGivenUpSaysNothing()
{
    QFETCH(QString, how);
    // The silent read's limit passes: after the window has closed, or once the second click has been refused.
    m_window->setReadTimeout(kShortLimit);
    ReadingRouter silent;
    silent.answered = 0;
    control<QLineEdit>("eIp")->setText(silent.address());
    click("bbRead");
    QTRY_VERIFY_WITH_TIMEOUT(silent.router.received().contains("nvram show"), kWaitMs);
    ReadingRouter other;
    other.values = { { "jhl_vlan", "eth2|7<" } };
    if (how == QStringLiteral("window closed")) {
        m_window->close();
        // The session ends at once, and its limit passes without a word.
        QTRY_VERIFY_WITH_TIMEOUT(!silent.router.peerOpen(), kWaitMs);
        QTest::qWait(int(kShortLimit.count()) + 500);
        QVERIFY(m_boxes.boxes.empty());
        QVERIFY(m_viewers->seen.empty());
        return;
    }
    // The address and the button are locked while the first read waits: a second read starts nowhere.
    QVERIFY(!control<QLineEdit>("eIp")->isEnabled());
    click("bbRead");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { kConnectError }, kWaitMs);
    QCOMPARE(other.router.connections(), 0);
    QCOMPARE(silent.router.connections(), 1);
    QVERIFY(m_viewers->seen.empty());
}

// A router that answers every key, but slowly, is read whole: the limit counts silence, not the whole read.
void ReadWindowTest::slowSteadyRouterIsReadWhole()
{
    m_window->setReadTimeout(kShortLimit);
    ReadingRouter router;
    router.values = { { "jhl_vlan", "eth1|1,2<" }, { "wan63_ifname", "eth64" } };
    // Without "show" every key is read on its own: about 130 lines of echo and answer, some 130 bytes each, in writes
    // of 64 bytes 10 ms apart: seconds in all, several times the limit, with never more than a few milliseconds of
    // silence.
    router.show = readanswers::Show::Missing;
    router.chunk = 64;
    router.interval = 10;
    control<QLineEdit>("eIp")->setText(router.address());
    QElapsedTimer clock;
    clock.start();
    click("bbRead");
    QTRY_COMPARE_WITH_TIMEOUT(m_viewers->seen.size(), std::size_t(1), kWaitMs);
    // Otherwise a limit on the read as a whole would pass as well.
    QVERIFY(clock.elapsed() > 2 * kShortLimit.count());
    const QString shown = m_viewers->seen.front().text;
    QVERIFY(!shown.contains("未读到"));
    QVERIFY(shown.contains("VLAN映射：eth1|1,2<\n"));
    QVERIFY(shown.contains("广域网64：eth64，"));
    QVERIFY(m_boxes.boxes.empty());
}

QTEST_MAIN(ReadWindowTest)
#include "ReadWindowTest.moc"
