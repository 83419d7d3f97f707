#include "Controls.h"
#include "EmulatorStart.h"
#include "ReadViewers.h"
#include "ScriptedMessageBoxes.h"
#include "SpinEdit.h"
#include "StopProcess.h"
#include "TestDataFolder.h"
#include "unit_wan.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <map>
#include <memory>

namespace {

// Generous guards for the emulator and the window, a minute as a loaded machine may need; nothing here measures
// speed.
constexpr int kWaitMs = 60000;
// How long a window is given to do what it must not do (type into the shell) before the test looks.
constexpr int kSettleMs = 1000;

const std::string kSuccess = "提示信息";
const std::string kWrongPassword = "密码错误";
const std::string kConfirm = "操作确认";

using Values = std::map<QString, QString>;

// Sorted "KEY=VALUE" lines, the state file's own form, so a failed comparison shows the differing line.
QStringList lines(const Values &values)
{
    QStringList out;
    for (const auto &[key, value] : values)
        out << key + QLatin1Char('=') + value;
    out.sort();
    return out;
}

// What the script's set lines leave in nvram: every generated value is quoted, and the later set of a key wins.
Values scriptValues(const std::vector<std::string> &slCmd)
{
    const QString prefix = QStringLiteral("nvram set ");
    Values values;
    for (const std::string &text : slCmd) {
        const QString line = QString::fromStdString(text);
        if (!line.startsWith(prefix))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        QString value = line.mid(eq + 1);
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        values[line.mid(prefix.size(), eq - prefix.size())] = value;
    }
    return values;
}

// nvram after restore defaults: an empty VLAN map and WAN w on adapter w + 1.
Values restoredValues()
{
    Values values { { QStringLiteral("jhl_vlan"), QString() },
                    { QStringLiteral("wan_ifname"), QStringLiteral("eth1") } };
    for (int w = 1; w < 64; ++w)
        values[QStringLiteral("wan%1_ifname").arg(w)] = QStringLiteral("eth%1").arg(w + 1);
    return values;
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void applyWithTheWindowsDefaults();
    void applyFollowsTheRebootUntilTheRouterIsBack();
    void workedExampleWithAMixedRowOnSlotZero();
    void restoreWithoutRebootClosesItsSessionThenApplyAgain();
    void wrongPasswordCommitsNothingAndCanBeCorrected();
    void visionGreeting_data();
    void visionGreeting();
    void readShowsTheRouterExactlyAndWhatAnApplyWouldChange();
    void readAfterAnApplyWithoutRandomMacsFindsNothingToChange();
    void refusedSetIsRevertedWithABackupAndNothingCommitted();

private:
    bool startEmulator(const QStringList &arguments = {}, const QStringList &stateLines = {});
    QString readRouter();
    void openWindow(Edition edition);
    template<class T> T *control(const char *name) const { return findControl<T>(*m_window, name); }
    void click(const char *name) const;
    void typeInto(QWidget *field, const QString &text) const;
    QStringList state() const;
    QByteArray log() const;
    const std::vector<std::string> &slCmd() const { return m_window->script().slCmd; }

    QTemporaryDir m_dir;
    QTemporaryDir m_dataHome;
    std::unique_ptr<QProcess> m_emulator;
    QString m_address;
    ScriptedMessageBoxes m_boxes;
    std::unique_ptr<TfrmWan> m_window;
};

bool EndToEndTest::startEmulator(const QStringList &arguments, const QStringList &stateLines)
{
    QFile::remove(m_dir.filePath(QStringLiteral("state")));
    if (!stateLines.isEmpty()) {
        QFile state(m_dir.filePath(QStringLiteral("state")));
        if (!state.open(QIODevice::WriteOnly) || state.write((stateLines.join('\n') + '\n').toUtf8()) < 0)
            return false;
    }
    m_emulator = std::make_unique<QProcess>();
    // A file, not a pipe: a pipe nobody drains could stall the emulator while the test waits for it.
    m_emulator->setStandardErrorFile(m_dir.filePath(QStringLiteral("log")));
    m_emulator->start(QStringLiteral(PORTLOOM_ROUTER_BINARY),
                      QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                    QStringLiteral("--state"), m_dir.filePath(QStringLiteral("state")) }
                          + arguments);
    const quint16 port = waitForListening(*m_emulator, m_dir.filePath(QStringLiteral("log")));
    if (port == 0)
        return false;
    m_address = QStringLiteral("127.0.0.1:%1").arg(port);
    return true;
}

void EndToEndTest::openWindow(Edition edition)
{
    m_boxes = ScriptedMessageBoxes();
    m_window = std::make_unique<TfrmWan>(edition, m_boxes);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Typed as an operator would type an address with a port.
    typeInto(control<QLineEdit>("eIp"), m_address);
}

void EndToEndTest::initTestCase()
{
    // The window's backups go to a folder of the test's own.
    QVERIFY(m_dataHome.isValid());
    QVERIFY(useTestDataFolder(m_dataHome.path()));
}

void EndToEndTest::cleanup()
{
    m_window.reset();
    if (m_emulator) {
        stopProcess(*m_emulator, kWaitMs);
        m_emulator.reset();
    }
}

void EndToEndTest::click(const char *name) const
{
    QWidget *widget = control<QWidget>(name);
    // Near the left edge: a row's tick box lies under the lists placed over its caption.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(5, widget->height() / 2));
}

void EndToEndTest::typeInto(QWidget *field, const QString &text) const
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

QStringList EndToEndTest::state() const
{
    QFile file(m_dir.filePath(QStringLiteral("state")));
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("<no state file>") };
    QStringList out = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    out.sort();
    return out;
}

QByteArray EndToEndTest::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void EndToEndTest::applyWithTheWindowsDefaults()
{
    QVERIFY(startEmulator());
    openWindow(Edition::V1_8);
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { kSuccess }, kWaitMs);

    // 24 VLAN WANs with a MAC each, the map, the commit and the reboot.
    QCOMPARE(slCmd().size(), std::size_t(51));
    QCOMPARE(slCmd().back(), std::string("reboot"));
    const Values expected = scriptValues(slCmd());
    QCOMPARE(expected.size(), std::size_t(49));
    QTRY_COMPARE_WITH_TIMEOUT(state(), lines(expected), kWaitMs);
    // The reboot ends the session from the router's side.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("session 1: closed"), kWaitMs);
}

// With 重启 ticked the window follows the router through its reboot: refused while it restarts, then logged into again
// and read, in its new boot, holding every value sent.
void EndToEndTest::applyFollowsTheRebootUntilTheRouterIsBack()
{
    QVERIFY(startEmulator({ QStringLiteral("--reboot-ms"), QStringLiteral("500") }));
    openWindow(Edition::V1_8);
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { kSuccess }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, std::string("WAYOS多WAN设置成功，系统正在重启"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isFollowing(), kWaitMs);
    auto *line = control<QLabel>("Label3");
    static const QRegularExpression confirmed(QStringLiteral("^路由器已重启，设置已生效（\\d\\d:\\d\\d:\\d\\d）$"));
    QVERIFY2(confirmed.match(line->text()).hasMatch(), qPrintable(line->text()));
    QCOMPARE(m_boxes.boxes.size(), std::size_t(1));
    QCOMPARE(state(), lines(scriptValues(slCmd())));
    const QByteArray events = log();
    const qsizetype down = events.indexOf("rebooting, connections refused for 500 ms");
    const qsizetype up = events.indexOf("up again after the reboot");
    const qsizetype read = events.indexOf("session 2: login ok for root");
    QVERIFY2(down >= 0 && up > down && read > up, events.constData());
}

void EndToEndTest::workedExampleWithAMixedRowOnSlotZero()
{
    QVERIFY(startEmulator());
    openWindow(Edition::V1_8);
    typeInto(control<SpinEdit>("eNum1"), QStringLiteral("3"));
    click("C1");
    QVERIFY(control<QCheckBox>("C1")->isChecked());
    control<QComboBox>("CCC1")->setCurrentIndex(0);
    QCOMPARE(control<QComboBox>("CC1")->currentText(), QStringLiteral("网卡2"));
    QCOMPARE(control<QComboBox>("CCC1")->currentText(), QStringLiteral("广域网1"));
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { kSuccess }, kWaitMs);

    // The script sets the first WAN twice: from the VLAN row, then from the mixed row.
    QCOMPARE(std::count_if(slCmd().begin(), slCmd().end(),
                           [](const std::string &line) { return line.starts_with("nvram set wan_ifname="); }),
             2);
    const Values expected = scriptValues(slCmd());
    QTRY_COMPARE_WITH_TIMEOUT(state(), lines(expected), kWaitMs);
    QCOMPARE(state().filter(QRegularExpression(QStringLiteral("^(jhl_vlan|wan)"))),
             (QStringList { QStringLiteral("jhl_vlan=eth1|1,2,3<"), QStringLiteral("wan1_ifname=eth1.2"),
                            QStringLiteral("wan2_ifname=eth1.3"), QStringLiteral("wan_ifname=eth2") }));
    QCOMPARE(state().filter(QRegularExpression(QStringLiteral("^mac(1|2)?_wan=00(:[0-9A-F]{2}){5}$"))).size(), 3);
    QCOMPARE(state().size(), 7);
}

void EndToEndTest::restoreWithoutRebootClosesItsSessionThenApplyAgain()
{
    QVERIFY(startEmulator());
    openWindow(Edition::V1_8);
    click("cbReboot");
    QVERIFY(!control<QCheckBox>("cbReboot")->isChecked());
    m_boxes.answers = { true };
    click("bbDefault");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), (std::vector<std::string> { kConfirm, kSuccess }), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(state(), lines(restoredValues()), kWaitMs);
    // Without a reboot the window itself closes the root session once the commit was taken.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("session 1: closed"), kWaitMs);

    click("cbReboot");
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), (std::vector<std::string> { kConfirm, kSuccess, kSuccess }), kWaitMs);
    // The apply's keys land over the restored ones; WANs 24..63 keep what the restore committed.
    Values expected = restoredValues();
    for (const auto &[key, value] : scriptValues(slCmd()))
        expected[key] = value;
    QTRY_COMPARE_WITH_TIMEOUT(state(), lines(expected), kWaitMs);
    QVERIFY(log().contains("session 2: connected"));
    QVERIFY(log().contains("session 1: closed"));
}

void EndToEndTest::wrongPasswordCommitsNothingAndCanBeCorrected()
{
    QVERIFY(startEmulator());
    openWindow(Edition::V1_8);
    const QString right = control<QLineEdit>("ePassword")->text();
    typeInto(control<QLineEdit>("ePassword"), QStringLiteral("not-the-password"));
    click("bbOk");
    // One box, and the connection is closed at once: the router's further tries are left to the operator.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("session 1: closed"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { kWrongPassword }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, std::string("WAYOS的管理密码错误，请重新输入"));
    QVERIFY(!log().contains("too many failed logins"));
    QCOMPARE(state(), QStringList { QStringLiteral("<no state file>") });
    QVERIFY(!log().contains("command:"));

    // Corrected and pressed again, the apply goes through.
    typeInto(control<QLineEdit>("ePassword"), right);
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), (std::vector<std::string> { kWrongPassword, kSuccess }), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(state(), lines(scriptValues(slCmd())), kWaitMs);
}

void EndToEndTest::visionGreeting_data()
{
    QTest::addColumn<Edition>("edition");
    QTest::addColumn<bool>("types");
    QTest::addRow("edition 1.8 types the script") << Edition::V1_8 << true;
    QTest::addRow("edition 1.6 types nothing") << Edition::V1_6 << false;
}

void EndToEndTest::visionGreeting()
{
    QFETCH(Edition, edition);
    QFETCH(bool, types);
    QVERIFY(startEmulator({ QStringLiteral("--greeting"), QStringLiteral("vision") }));
    openWindow(edition);
    click("bbOk");
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("login ok for root"), kWaitMs);
    if (types) {
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { kSuccess }, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(state(), lines(scriptValues(slCmd())), kWaitMs);
        return;
    }
    // Nothing marks "the greeting was read and ignored", so the window gets a moment to misbehave.
    QTest::qWait(kSettleMs);
    QVERIFY(m_boxes.boxes.empty());
    QVERIFY2(!log().contains("command:"), log().constData());
    QCOMPARE(state(), QStringList { QStringLiteral("<no state file>") });
    // Logged in and left alone: the session stays open.
    QVERIFY(!log().contains("session 1: closed"));
}

// Presses the read button and returns what the viewer showed, or "<no viewer>".
QString EndToEndTest::readRouter()
{
    ReadViewers viewers(m_window.get());
    click("bbRead");
    if (!QTest::qWaitFor([&] { return !viewers.seen.empty(); }, kWaitMs))
        return QStringLiteral("<no viewer>");
    return viewers.seen.front().text;
}

void EndToEndTest::readShowsTheRouterExactlyAndWhatAnApplyWouldChange()
{
    const QStringList before
        = { QStringLiteral("jhl_vlan=eth1|1,2<"),        QStringLiteral("mac1_wan=00:AA:BB:CC:DD:01"),
            QStringLiteral("mac_wan=00:AA:BB:CC:DD:00"), QStringLiteral("wan1_ifname=eth1.2"),
            QStringLiteral("wan2_ifname=eth5"),          QStringLiteral("wan9_ifname=eth3"),
            QStringLiteral("wan_ifname=eth1.1") };
    QVERIFY(startEmulator({}, before));
    openWindow(Edition::V1_8);
    typeInto(control<SpinEdit>("eNum1"), QStringLiteral("3"));
    click("cbMAC");
    QVERIFY(!control<QCheckBox>("cbMAC")->isChecked());
    const QString shown = readRouter();

    // Keys the router does not hold read as empty, as "nvram get" prints nothing for them.
    QString expected = "路由器管理地址：" + m_address
        + "\n\n立即设置将改变：\n"
          "jhl_vlan: \"eth1|1,2<\" -> \"eth1|1,2,3<\"\n"
          "wan2_ifname: \"eth5\" -> \"eth1.3\"\n"
          "\nVLAN映射：eth1|1,2<\n";
    for (int wan = 1; wan <= 64; ++wan) {
        const std::map<int, QString> held = { { 1, QStringLiteral("eth1.1，MAC 00:AA:BB:CC:DD:00") },
                                              { 2, QStringLiteral("eth1.2，MAC 00:AA:BB:CC:DD:01") },
                                              { 3, QStringLiteral("eth5，无 MAC") },
                                              { 10, QStringLiteral("eth3，无 MAC") } };
        const auto found = held.find(wan);
        expected += QStringLiteral("广域网%1：").arg(wan)
            + (found == held.end() ? QStringLiteral("（空），无 MAC") : found->second) + "\n";
    }
    QCOMPARE(shown, expected);

    // The read typed nothing that changes the router, ended its session and left the window's script alone.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("session 1: closed"), kWaitMs);
    QVERIFY(log().contains("session 1: command: printf 'PLV_%d_BEGIN"));
    // Three processes on the router for the whole layout: the show and the two reads of its boot identity.
    QVERIFY2(log().contains("session 1: closed, 3 processes started"), log().constData());
    for (const char *change : { "command: nvram set", "commit", "reboot" })
        QVERIFY2(!log().contains(change), change);
    QCOMPARE(state(), before);
    QVERIFY(m_boxes.boxes.empty());
    QVERIFY(slCmd().empty());
    QVERIFY(m_window->script().sCode.empty());
}

void EndToEndTest::readAfterAnApplyWithoutRandomMacsFindsNothingToChange()
{
    QVERIFY(startEmulator());
    openWindow(Edition::V1_8);
    click("cbMAC");
    click("cbReboot");
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { kSuccess }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, std::string("WAYOS多WAN设置成功，重启路由器后生效"));
    QTRY_COMPARE_WITH_TIMEOUT(state(), lines(scriptValues(slCmd())), kWaitMs);
    const CommandScript applied = m_window->script();

    QVERIFY(readRouter().contains("\n\n立即设置将改变：\n无变化\n\nVLAN映射："));
    // With random MACs every apply draws the 24 addresses afresh, which is all it would change.
    click("cbMAC");
    QVERIFY(readRouter().contains("\n立即设置将改变：\n24 个 MAC 地址将重新随机生成\n\nVLAN映射："));
    QCOMPARE(m_window->script().slCmd, applied.slCmd);
    QCOMPARE(m_window->script().sCode, applied.sCode);
}

// A firmware that ignores one set: the box names it, the live values are put back, nothing is committed or rebooted,
// and what the router held is in a backup file that the terminal program's rollback reads.
void EndToEndTest::refusedSetIsRevertedWithABackupAndNothingCommitted()
{
    const QStringList before = { QStringLiteral("wan5_ifname=eth9"), QStringLiteral("wan_ifname=eth1") };
    QVERIFY(startEmulator({ QStringLiteral("--reject"), QStringLiteral("wan5_ifname") }, before));
    QDir(TfrmWan::backupDirectory()).removeRecursively();
    openWindow(Edition::V1_8);
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "设置失败" }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text,
             std::string("路由器没有接受 wan5_ifname（发送 eth1.6，读回 eth9），已恢复原值，未提交"));
    QCOMPARE(m_boxes.boxes.front().icon, MessageBoxes::Icon::Warning);
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("session 1: closed"), kWaitMs);
    for (const char *line : { "command: nvram commit", "command: reboot" })
        QVERIFY2(!log().contains(line), line);
    QCOMPARE(state(), before);
    // The live values were typed back: a read shows the router as it was.
    const QString shown = readRouter();
    QVERIFY(shown.contains(QStringLiteral("广域网1：eth1，无 MAC\n")));
    QVERIFY(shown.contains(QStringLiteral("广域网6：eth9，无 MAC\n")));
    QVERIFY(shown.contains(QStringLiteral("VLAN映射：（空）\n")));
    const QStringList backups = QDir(TfrmWan::backupDirectory()).entryList(QDir::Files);
    QCOMPARE(backups.size(), 1);
    QFile backup(QDir(TfrmWan::backupDirectory()).filePath(backups.front()));
    QVERIFY(backup.open(QIODevice::ReadOnly));
    const QByteArray text = backup.readAll();
    QVERIFY(text.contains("\"format\": \"portloom backup 1\""));
    QVERIFY(text.contains("\"wan5_ifname\": "));
    QVERIFY(text.contains("eth9"));
}

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
