#include "CommandScript.h"
#include "CommitAnswer.h"
#include "Controls.h"
#include "ReadAnswers.h"
#include "ReadBack.h"
#include "ReadViewers.h"
#include "RouterConnection.h"
#include "ScriptedMessageBoxes.h"
#include "SilentListener.h"
#include "SpinEdit.h"
#include "TelnetClient.h"
#include "TestDataFolder.h"
#include "TypedLines.h"
#include "unit_wan.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

// Generous: a wait ends as soon as what it waits for has happened, and a busy machine may take its time.
constexpr int kWaitMs = 60000;

// How a loopback router behaves once a client has connected.
enum class Plays {
    /// prompts for the login and the password, then greets with a BusyBox shell that keeps nvram set, answers the
    /// window's reads and the commit, and hangs up at "reboot" (then does what Reboots says)
    Normal,
    Silent, ///< accepts the connection and says nothing
    WrongPassword, ///< refuses the password and prompts for the login again, as often as it is answered
    CloseAfterPassword, ///< closes the connection once the password has come
    NoGreeting, ///< takes the password and says nothing more
    ShellSilent, ///< greets and then says nothing
    PromptBytePerWrite, ///< writes its login prompt one byte at a time
};

// What a loopback router does once it has hung up at "reboot".
enum class Reboots {
    StaysDown, ///< refuses connections until comeBack(), as a router still starting
    ComesBack, ///< greets again at once, in a new boot, holding what was committed
    KeepsRunning, ///< greets again in the same boot: it never restarted
};

// A loopback router that keeps every byte it receives, over all its connections.
class LoopbackRouter : public QObject
{
public:
    explicit LoopbackRouter(bool silent = false)
        : LoopbackRouter(silent ? Plays::Silent : Plays::Normal)
    {
    }
    explicit LoopbackRouter(Plays plays)
        : m_plays(plays)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRouter::accept);
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }
    const QByteArray &received() const { return m_received; }
    /// The shell's nvram as it is live; keys in `rejected` are never set.
    std::map<std::string, std::string> nvram;
    std::set<std::string> rejected;
    Reboots reboots = Reboots::StaysDown;
    /// Its reads show its boot identity, a boot_id drawn anew at each boot; without, they show none.
    bool offersBootId = true;
    /// Without: the commit answers 0 but keeps nothing, as a worn flash does, so a reboot brings back what the router
    /// held when it was first connected to.
    bool keepsCommits = true;
    /// What its "nvram commit" answers with, or (answersCommit false) that it never answers at all.
    int commitStatus = 0;
    bool answersCommit = true;
    int connections() const { return m_connections; }
    /// True while the latest connection is open on the client's side too.
    bool peerOpen() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

    /// Back from a reboot it stayed down for: listens on its port again, in a new boot.
    bool comeBack()
    {
        boot();
        return m_server.listen(QHostAddress::LocalHost, m_port);
    }

private:
    void boot()
    {
        ++m_boot;
        nvram = m_committed;
    }

    void accept()
    {
        m_socket = m_server.nextPendingConnection();
        if (m_connections++ == 0)
            m_committed = nvram;
        // Every connection logs in afresh.
        m_stage = 0;
        connect(m_socket, &QTcpSocket::readyRead, this, &LoopbackRouter::read);
        if (m_plays == Plays::Silent)
            return;
        if (m_plays != Plays::PromptBytePerWrite) {
            m_socket->write("router login: ");
            return;
        }
        const QByteArray prompt = "router login: ";
        for (int i = 0; i < prompt.size(); ++i) {
            QTimer::singleShot(20 * i, m_socket, [socket = m_socket, byte = prompt.mid(i, 1)] {
                socket->write(byte);
                socket->flush();
            });
        }
    }

    void read()
    {
        if (sender() != m_socket)
            return;
        m_received += m_socket->readAll();
        if (m_plays == Plays::Silent)
            return;
        if (m_stage == 0 && m_received.endsWith("root\r\n")) {
            m_stage = 1;
            m_socket->write("\r\nPassword: ");
        } else if (m_stage == 1 && m_received.endsWith("\r\n")) {
            m_stage = 2;
            switch (m_plays) {
            case Plays::WrongPassword:
                m_stage = 0;
                m_socket->write("\r\nLogin incorrect\r\nrouter login: ");
                break;
            case Plays::CloseAfterPassword:
                m_socket->disconnectFromHost();
                break;
            case Plays::NoGreeting:
                break;
            case Plays::ShellSilent:
                m_socket->write("\r\n\r\nBusyBox v1.36.1 built-in shell (ash)\r\n# ");
                break;
            default:
                m_socket->write("\r\n\r\nBusyBox v1.36.1 built-in shell (ash)\r\n# ");
                m_stage = 3;
                m_shellFrom = m_received.size();
                break;
            }
        } else if (m_stage == 3) {
            shell();
        }
    }

    // Each whole line typed at the shell: a read line prints what the shell would, a set is kept.
    void shell()
    {
        for (qsizetype eol; (eol = m_received.indexOf("\r\n", m_shellFrom)) >= 0;) {
            const QByteArray line = m_received.mid(m_shellFrom, eol - m_shellFrom);
            m_shellFrom = eol + 2;
            if (line.startsWith("nvram commit") && !answersCommit)
                continue;
            if (line.startsWith("nvram commit") && keepsCommits && commitStatus == 0)
                m_committed = nvram;
            const readanswers::Kernel kernel { offersBootId ? "0b0e1d-" + std::to_string(m_boot) : "", "",
                                               commitStatus };
            if (const auto printed = readanswers::answer(std::string_view(line.constData(), std::size_t(line.size())),
                                                         nvram, readanswers::Show::Listed, kernel)) {
                m_socket->write(QByteArray::fromStdString(*printed) + "# ");
            } else if (line == "reboot") {
                m_socket->disconnectFromHost();
                switch (reboots) {
                case Reboots::StaysDown:
                    m_server.close();
                    break;
                case Reboots::ComesBack:
                    boot();
                    break;
                case Reboots::KeepsRunning:
                    break;
                }
                return;
            } else {
                for (const NvramValue &set : finalValues(std::vector<std::string> { line.toStdString() })) {
                    if (!rejected.contains(set.key))
                        nvram[set.key] = set.value;
                }
            }
        }
    }

    QTcpServer m_server;
    quint16 m_port = 0;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_received;
    Plays m_plays;
    int m_stage = 0;
    qsizetype m_shellFrom = 0;
    int m_connections = 0;
    int m_boot = 1;
    /// What a reboot brings back: what the router held when first connected to, or last committed.
    std::map<std::string, std::string> m_committed;
};

struct Place
{
    int left, top, width, height;
};

// An address on a port just given up: nothing listens there, so a connect is refused and the window is free again.
QString refusingAddress()
{
    LoopbackRouter gone;
    return gone.address();
}

QRect rect(const Place &place)
{
    return QRect(place.left, place.top, place.width, place.height);
}

} // namespace

class WanWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void designLayout_data();
    void designLayout();
    void readButtonSitsBelowTheNotesAndTabsAfterTheMixedRows();
    void editionsDifferInCaptionAndNotice_data();
    void editionsDifferInCaptionAndNotice();
    void startUpStates();
    void typingAfterStartUpReplacesTheAddress();
    void keyboardFocusSelectsTheWholeText_data();
    void keyboardFocusSelectsTheWholeText();
    void mixedRowShowsItsDefaultAdapterAndWan_data();
    void mixedRowShowsItsDefaultAdapterAndWan();
    void vlan1QuestionDecidesTheTick_data();
    void vlan1QuestionDecidesTheTick();
    void untickingARowKeepsItsValues();
    void applyReadsTypedNumbersInRange();
    void applyReadsDisabledControls();
    void tooManyWansWarnsAndDoesNotConnect();
    void vlanIdsPastTheLastWarnAndDoNotConnect_data();
    void vlanIdsPastTheLastWarnAndDoNotConnect();
    void restoreAnsweredNoChangesNothing();
    void helpShowsItsLines();
    void viewerShowsTheScriptOfTheMoment();
    void viewerShowsTheWholeRestoreScript_data();
    void viewerShowsTheWholeRestoreScript();
    void applyReachesTheSuccessBoxAndIgnoresInputMeanwhile();
    void refusedSetIsRevertedAndNothingCommitted_data();
    void refusedSetIsRevertedAndNothingCommitted();
    void commitThatFailsOrNeverAnswersIsSaidSo_data();
    void commitThatFailsOrNeverAnswersIsSaidSo();
    void busyWindowTypesNothingAndAsksNothing();
    void unwritableBackupStopsBeforeAnySet();
    void successBoxSaysWhetherTheRouterRestarts_data();
    void successBoxSaysWhetherTheRouterRestarts();
    void followingTheRebootEndsWithTheTimeOfConfirmation_data();
    void followingTheRebootEndsWithTheTimeOfConfirmation();
    void routerBackOtherwiseIsShownInABox_data();
    void routerBackOtherwiseIsShownInABox();
    void routerBackWhileTheSuccessBoxIsOpenIsShownAfterIt();
    void newWorkOrTheCloseEndsTheFollowingQuietly_data();
    void newWorkOrTheCloseEndsTheFollowingQuietly();
    void busyCursorWhileConnecting_data();
    void busyCursorWhileConnecting();
    void connectGivenUpAtTheDeadlineLetsTheOperatorIn();
    void publicAddressAsksOnceAndNoSendsNothing();
    void localAddressesNeverAsk_data();
    void localAddressesNeverAsk();
    void wrongPasswordShowsOneBoxAndClosesTheConnection_data();
    void wrongPasswordShowsOneBoxAndClosesTheConnection();
    void loginEndingWithoutTheScriptSaysSo_data();
    void loginEndingWithoutTheScriptSaysSo();
    void promptOneBytePerWriteIsAnswered();
    void passwordWithControlCharactersIsRefusedBeforeConnecting_data();
    void passwordWithControlCharactersIsRefusedBeforeConnecting();
    void closingTheWindowDuringANameLookupEndsAtOnce_data();
    void closingTheWindowDuringANameLookupEndsAtOnce();
    void pastedAddressIsTrimmedAndTheRootDotAccepted_data();
    void pastedAddressIsTrimmedAndTheRootDotAccepted();
    void enterOnAFocusedButtonPressesIt_data();
    void enterOnAFocusedButtonPressesIt();
    void longHostNameIsWrappedInTheQuestion();

private:
    template<class T> T *control(const char *name) const { return findControl<T>(*m_window, name); }
    void click(const char *name) const;
    void tick(const char *name) const;
    void typeInto(const char *name, const QString &text) const;
    QString openViewer() const;
    void waitForConnectToEnd() const;
    std::vector<std::string> boxTexts() const;
    void standInForTheNetwork(quint16 loopbackPort);
    /// Sets one of the window's limits, the others as they are.
    void setLimit(std::chrono::milliseconds Limits::*limit, std::chrono::milliseconds value) const
    {
        Limits limits = m_window->limits();
        limits.*limit = value;
        m_window->setLimits(limits);
    }

    /// Sets the window's wait for a router's return from its reboot.
    void setWaitBack(std::chrono::milliseconds wait) const
    {
        Limits limits = m_window->limits();
        limits.waitBack = wait;
        m_window->setLimits(limits);
    }
    /// A rebooting router is tried again at short intervals.
    void retryQuickly() const
    {
        setLimit(&Limits::firstPause, std::chrono::milliseconds(20));
        setLimit(&Limits::longestPause, std::chrono::milliseconds(50));
    }
    /// True when the line at the bottom shows all of `text` in its width.
    bool lineFits() const
    {
        const auto *line = control<QLabel>("Label3");
        return line->fontMetrics().horizontalAdvance(line->text()) <= line->width();
    }

    QStringList backups() const;

    QTemporaryDir m_dataHome;
    ScriptedMessageBoxes m_boxes;
    std::unique_ptr<TfrmWan> m_window;
    QStringList m_connectedTo; ///< "ADDRESS PORT" of each connect the window's connection made
};

void WanWindowTest::initTestCase()
{
    // The backups go to a folder of the test's own.
    QVERIFY(m_dataHome.isValid());
    QVERIFY(useTestDataFolder(m_dataHome.path()));
}

QStringList WanWindowTest::backups() const
{
    return QDir(TfrmWan::backupDirectory()).entryList(QDir::Files);
}

void WanWindowTest::init()
{
    QDir(TfrmWan::backupDirectory()).removeRecursively();
    m_boxes = ScriptedMessageBoxes();
    m_connectedTo.clear();
    m_window = std::make_unique<TfrmWan>(Edition::V1_8, m_boxes);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void WanWindowTest::cleanup()
{
    m_window.reset();
}

void WanWindowTest::click(const char *name) const
{
    QWidget *widget = control<QWidget>(name);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(5, widget->height() / 2));
}

void WanWindowTest::tick(const char *name) const
{
    auto *box = control<QCheckBox>(name);
    QVERIFY2(box->isEnabled(), name);
    const bool before = box->isChecked();
    click(name);
    QVERIFY2(box->isChecked() != before, name);
}

void WanWindowTest::typeInto(const char *name, const QString &text) const
{
    auto *field = control<QAbstractSpinBox>(name);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Double-clicks the credit line and returns what the viewer shows, checking the viewer on the way.
QString WanWindowTest::openViewer() const
{
    QString shown;
    bool opened = false;
    QTimer::singleShot(0, [&] {
        QWidget *viewer = QApplication::activeModalWidget();
        QVERIFY(viewer);
        opened = true;
        QCOMPARE(viewer->objectName(), QString("frmCode"));
        QCOMPARE(viewer->parentWidget(), m_window.get());
        QCOMPARE(viewer->windowTitle(), QString("详细代码"));
        QCOMPARE(viewer->size(), QSize(466, 262));
        auto *eCode = viewer->findChild<QPlainTextEdit *>("eCode");
        QVERIFY(eCode);
        QVERIFY(eCode->isReadOnly());
        QCOMPARE(eCode->geometry(), QRect(0, 0, 466, 262));
        QCOMPARE(eCode->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(eCode->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        shown = eCode->toPlainText();
        viewer->close();
    });
    QTest::mouseDClick(control<QLabel>("Label3"), Qt::LeftButton);
    if (!opened)
        qWarning("the viewer did not open");
    // A viewer is freed as soon as it is closed.
    if (m_window->findChild<QWidget *>("frmCode"))
        qWarning("a closed viewer is still alive");
    return opened ? shown : QStringLiteral("<no viewer>");
}

void WanWindowTest::waitForConnectToEnd() const
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isConnecting(), kWaitMs);
}

std::vector<std::string> WanWindowTest::boxTexts() const
{
    std::vector<std::string> texts;
    for (const ScriptedMessageBoxes::Box &box : m_boxes.boxes)
        texts.push_back(box.text);
    return texts;
}

void WanWindowTest::designLayout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");

    const auto row = [](const char *name, const char *kind, const char *parent, Place place, const QString &caption) {
        QTest::newRow(name) << QString(name) << QString(kind) << QString(parent) << rect(place) << caption;
    };
    const QString vlanRow = QStringLiteral("           起始VLAN          WAN数量");
    const QString mixedRow = QStringLiteral("           设置为");
    row("Label4", "QLabel", "frmWan", { 12, 12, 378, 12 }, {});
    row("eIp", "QLineEdit", "frmWan", { 120, 32, 141, 20 }, QStringLiteral("192.168.1.1"));
    row("ePassword", "QLineEdit", "frmWan", { 312, 34, 69, 20 }, QStringLiteral(PORTLOOM_DEFAULT_PASSWORD));
    row("GroupBox1", "QGroupBox", "frmWan", { 24, 60, 357, 105 }, QStringLiteral("VLAN信息设置"));
    row("cb1", "QCheckBox", "GroupBox1", { 12, 25, 295, 17 }, vlanRow);
    row("cb2", "QCheckBox", "GroupBox1", { 12, 48, 295, 17 }, vlanRow);
    row("cb3", "QCheckBox", "GroupBox1", { 12, 72, 295, 17 }, vlanRow);
    row("NIC1", "QComboBox", "GroupBox1", { 32, 24, 57, 20 }, QStringLiteral("网卡1"));
    row("NIC2", "QComboBox", "GroupBox1", { 32, 47, 57, 20 }, QStringLiteral("网卡2"));
    row("NIC3", "QComboBox", "GroupBox1", { 32, 71, 57, 20 }, QStringLiteral("网卡3"));
    row("eId1", "SpinEdit", "GroupBox1", { 148, 24, 50, 20 }, QStringLiteral("1"));
    row("eId2", "SpinEdit", "GroupBox1", { 148, 47, 50, 20 }, QStringLiteral("1"));
    row("eId3", "SpinEdit", "GroupBox1", { 148, 71, 50, 20 }, QStringLiteral("1"));
    row("eNum1", "SpinEdit", "GroupBox1", { 248, 24, 50, 20 }, QStringLiteral("24"));
    row("eNum2", "SpinEdit", "GroupBox1", { 248, 47, 50, 20 }, QStringLiteral("1"));
    row("eNum3", "SpinEdit", "GroupBox1", { 248, 71, 50, 20 }, QStringLiteral("1"));
    row("cbb1", "QCheckBox", "GroupBox1", { 300, 24, 50, 17 }, QStringLiteral("VLAN1"));
    row("cbb2", "QCheckBox", "GroupBox1", { 300, 48, 50, 17 }, QStringLiteral("VLAN1"));
    row("cbb3", "QCheckBox", "GroupBox1", { 300, 72, 50, 17 }, QStringLiteral("VLAN1"));
    row("GroupBox2", "QGroupBox", "frmWan", { 24, 172, 357, 153 }, QStringLiteral("多余网卡混合组WAN设置"));
    row("Label1", "QLabel", "GroupBox2", { 256, 28, 84, 12 }, QStringLiteral("注:网卡0为内网"));
    row("Label2", "QLabel", "GroupBox2", { 256, 52, 84, 12 }, QStringLiteral("网卡全部放后面"));
    const int mixedTops[] = { 24, 50, 76, 98, 120 };
    const int listTops[] = { 24, 48, 72, 96, 120 };
    const int wanTops[] = { 24, 52, 76, 100, 124 };
    for (int m = 0; m < 5; ++m) {
        const QByteArray c = "C" + QByteArray::number(m + 1), cc = "C" + c, ccc = "C" + cc;
        row(c.constData(), "QCheckBox", "GroupBox2", { 12, mixedTops[m], 133, 17 }, mixedRow);
        row(cc.constData(), "QComboBox", "GroupBox2", { 28, listTops[m], 62, 20 }, QStringLiteral("网卡%1").arg(m + 2));
        row(ccc.constData(), "QComboBox", "GroupBox2", { 148, wanTops[m], 101, 20 },
            QStringLiteral("广域网%1").arg(m + 2));
    }
    row("pConfig", "QWidget", "frmWan", { 0, 329, 405, 55 }, {});
    row("bbHelp", "QPushButton", "pConfig", { 24, 6, 75, 25 }, QStringLiteral("系统帮助"));
    row("bbDefault", "QPushButton", "pConfig", { 106, 6, 75, 25 }, QStringLiteral("恢复默认"));
    row("cbMAC", "QCheckBox", "pConfig", { 184, 10, 69, 17 }, QStringLiteral("随机MAC"));
    row("cbReboot", "QCheckBox", "pConfig", { 252, 10, 49, 17 }, QStringLiteral("重启"));
    row("bbOk", "QPushButton", "pConfig", { 304, 6, 75, 25 }, QStringLiteral("立即设置"));
    row("Label3", "QLabel", "pConfig", { 24, 35, 342, 12 }, {});
}

void WanWindowTest::designLayout()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, caption);

    QCOMPARE(m_window->objectName(), QString("frmWan"));
    QCOMPARE(m_window->size(), QSize(405, 384));
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QVERIFY(!(m_window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    QWidget *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(QString(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), place);
    if (auto *box = qobject_cast<QCheckBox *>(widget))
        QCOMPARE(box->text(), caption);
    else if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), caption);
    else if (auto *group = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(group->title(), caption);
    else if (auto *list = qobject_cast<QComboBox *>(widget)) {
        QCOMPARE(list->currentText(), caption);
        // Choosing from the list only.
        QVERIFY(!list->isEditable());
    } else if (auto *field = qobject_cast<QAbstractSpinBox *>(widget))
        QCOMPARE(field->text(), caption);
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        QCOMPARE(edit->text(), caption);
    else if (auto *label = qobject_cast<QLabel *>(widget); label && !caption.isEmpty())
        QCOMPARE(label->text(), caption);
}

void WanWindowTest::readButtonSitsBelowTheNotesAndTabsAfterTheMixedRows()
{
    auto *button = control<QPushButton>("bbRead");
    QCOMPARE(button->mapTo(m_window.get(), QPoint(0, 0)), QPoint(280, 268));
    for (QWidget *sibling : button->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (sibling != button && sibling->objectName().size() <= 4)
            QVERIFY2(!sibling->geometry().intersects(button->geometry()), qPrintable(sibling->objectName()));
    }

    // Every row enabled, so that Tab visits all of them.
    for (const char *row : { "cb2", "cb3", "C1", "C2", "C3", "C4", "C5" })
        tick(row);
    QStringList visited;
    QWidget *focused = control<QWidget>("eIp");
    focused->setFocus();
    for (int step = 0; step < 64 && !visited.contains(focused->objectName()); ++step) {
        visited << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = QApplication::focusWidget();
        QVERIFY(focused);
    }
    const qsizetype read = visited.indexOf("bbRead");
    QVERIFY2(read > 0, qPrintable(visited.join(' ')));
    for (const char *before : { "C5", "CC5", "CCC5", "C1", "CCC1" })
        QVERIFY2(visited.indexOf(before) >= 0 && visited.indexOf(before) < read, qPrintable(visited.join(' ')));
    QCOMPARE(visited.at(read + 1), QString("bbHelp"));
}

void WanWindowTest::editionsDifferInCaptionAndNotice_data()
{
    QTest::addColumn<Edition>("edition");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("noticePlace");
    QTest::addRow("1.8") << Edition::V1_8 << "Portloom 1.8" << QRect(12, 12, 378, 12);
    QTest::addRow("1.6") << Edition::V1_6 << "Portloom 1.6" << QRect(52, 12, 300, 12);
}

void WanWindowTest::editionsDifferInCaptionAndNotice()
{
    QFETCH(Edition, edition);
    QFETCH(QString, caption);
    QFETCH(QRect, noticePlace);
    TfrmWan window(edition, m_boxes);
    QCOMPARE(window.windowTitle(), caption);
    auto *notice = window.findChild<QLabel *>("Label4");
    QCOMPARE(notice->geometry(), noticePlace);
    if (edition == Edition::V1_8)
        QVERIFY(notice->text().startsWith("全新修正支持1代所有版本，修正部分随机MAC不可用问题 "));
    // The notice has to fit its place: nothing of it may be cut off.
    QVERIFY2(notice->fontMetrics().horizontalAdvance(notice->text()) <= noticePlace.width(),
             qPrintable(notice->text()));
    auto *credit = window.findChild<QLabel *>("Label3");
    QVERIFY(credit->text().startsWith("设置WAN后，会自动随机生成MAC，并重启"));
    QVERIFY(credit->fontMetrics().horizontalAdvance(credit->text()) <= credit->width());
}

void WanWindowTest::startUpStates()
{
    for (const char *usable :
         { "cb1", "NIC1", "eId1", "eNum1",     "cbb1",  "cb2",      "cb3",    "C1",        "C2",   "C3",
           "C4",  "C5",   "eIp",  "ePassword", "cbMAC", "cbReboot", "bbHelp", "bbDefault", "bbOk", "bbRead" })
        QVERIFY2(control<QWidget>(usable)->isEnabled(), usable);
    for (const char *disabled : { "NIC2", "eId2", "eNum2", "cbb2", "NIC3", "eId3", "eNum3", "cbb3", "CC1", "CC2", "CC3",
                                  "CC4", "CC5", "CCC1", "CCC2", "CCC3", "CCC4", "CCC5" })
        QVERIFY2(!control<QWidget>(disabled)->isEnabled(), disabled);
    QVERIFY(control<QCheckBox>("cb1")->isChecked());
    QVERIFY(!control<QCheckBox>("cbb1")->isChecked());
    QCOMPARE(control<QComboBox>("NIC1")->count(), 8);
    QCOMPARE(control<QComboBox>("CC1")->count(), 15);
    QCOMPARE(control<QComboBox>("CCC5")->count(), 64);
    QCOMPARE(control<QComboBox>("CCC5")->itemText(63), QString("广域网64"));
    QVERIFY(control<QCheckBox>("cbMAC")->isChecked());
    QVERIFY(control<QCheckBox>("cbReboot")->isChecked());
    QCOMPARE(control<QLineEdit>("ePassword")->echoMode(), QLineEdit::Password);
    QCOMPARE(control<QLineEdit>("ePassword")
                 ->style()
                 ->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, control<QLineEdit>("ePassword")),
             int('*'));
    QVERIFY(m_window->script().slCmd.empty());
    QVERIFY(m_window->script().sCode.empty());
    QVERIFY(m_boxes.boxes.empty());
}

void WanWindowTest::typingAfterStartUpReplacesTheAddress()
{
    QWidget *focused = QApplication::focusWidget();
    QCOMPARE(focused, control<QWidget>("eIp"));
    QTest::keyClicks(focused, "10.20.30.40");
    QCOMPARE(control<QLineEdit>("eIp")->text(), QString("10.20.30.40"));
}

void WanWindowTest::keyboardFocusSelectsTheWholeText_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("selectsAll");
    QTest::addRow("Tab into ePassword") << QByteArray("ePassword") << "tab" << true;
    QTest::addRow("Backtab into eIp") << QByteArray("eIp") << "backtab" << true;
    QTest::addRow("click into eIp") << QByteArray("eIp") << "click" << false;
    QTest::addRow("click into ePassword") << QByteArray("ePassword") << "click" << false;
    QTest::addRow("context menu closing in eIp") << QByteArray("eIp") << "menu" << false;
}

void WanWindowTest::keyboardFocusSelectsTheWholeText()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, way);
    QFETCH(bool, selectsAll);
    auto *edit = control<QLineEdit>(field.constData());
    const QString before = edit->text();
    const auto press
        = [](Qt::KeyboardModifiers modifiers) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers); };
    // Clicks land left of the first character, so the cursor goes to the start.
    const auto clickStart = [](QLineEdit *target) {
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(2, target->height() / 2));
    };

    // The address has the focus at start-up; Tab moves it on to the password.
    if (way == "tab") {
        press(Qt::NoModifier);
    } else if (way == "backtab") {
        clickStart(control<QLineEdit>("ePassword"));
        press(Qt::ShiftModifier);
    } else if (way == "click") {
        press(Qt::NoModifier);
        press(Qt::NoModifier);
        QVERIFY(!edit->hasFocus());
        clickStart(edit);
    } else if (way == "menu") {
        press(Qt::NoModifier);
        clickStart(edit);
        QMenu menu;
        menu.addAction(QStringLiteral("x"));
        menu.popup(edit->mapToGlobal(edit->rect().center()));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        menu.close();
    } else {
        QFAIL("unknown way");
    }
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), edit, kWaitMs);
    QCOMPARE(edit->selectedText(), selectsAll ? before : QString());
    QTest::keyClicks(edit, "x9");
    QCOMPARE(edit->text(), selectsAll ? QString("x9") : "x9" + before);
}

void WanWindowTest::mixedRowShowsItsDefaultAdapterAndWan_data()
{
    QTest::addColumn<int>("row");
    for (int m = 1; m <= 5; ++m)
        QTest::addRow("C%d", m) << m;
}

void WanWindowTest::mixedRowShowsItsDefaultAdapterAndWan()
{
    QFETCH(int, row);
    const QByteArray c = "C" + QByteArray::number(row), cc = "C" + c, ccc = "C" + cc;
    tick(c.constData());
    auto *adapter = control<QComboBox>(cc.constData());
    auto *wan = control<QComboBox>(ccc.constData());
    QVERIFY(adapter->isEnabled());
    QVERIFY(wan->isEnabled());
    QCOMPARE(adapter->currentText(), QStringLiteral("网卡%1").arg(row + 1));
    QCOMPARE(wan->currentIndex(), row);
    QCOMPARE(wan->currentText(), QStringLiteral("广域网%1").arg(row + 1));
    tick(c.constData());
    QVERIFY(!adapter->isEnabled());
    QVERIFY(!wan->isEnabled());
}

void WanWindowTest::vlan1QuestionDecidesTheTick_data()
{
    QTest::addColumn<QByteArray>("rowBox");
    QTest::addColumn<QByteArray>("vlan1Box");
    QTest::addColumn<bool>("answer");
    QTest::addRow("cbb1 No") << QByteArray() << QByteArray("cbb1") << false;
    QTest::addRow("cbb1 Yes") << QByteArray() << QByteArray("cbb1") << true;
    QTest::addRow("cbb2 No") << QByteArray("cb2") << QByteArray("cbb2") << false;
    QTest::addRow("cbb2 Yes") << QByteArray("cb2") << QByteArray("cbb2") << true;
    QTest::addRow("cbb3 Yes") << QByteArray("cb3") << QByteArray("cbb3") << true;
}

void WanWindowTest::vlan1QuestionDecidesTheTick()
{
    QFETCH(QByteArray, rowBox);
    QFETCH(QByteArray, vlan1Box);
    QFETCH(bool, answer);
    if (!rowBox.isEmpty())
        tick(rowBox.constData());
    auto *box = control<QCheckBox>(vlan1Box.constData());
    m_boxes.answers = { answer };
    click(vlan1Box.constData());
    QCOMPARE(box->isChecked(), answer);
    QCOMPARE(m_boxes.boxes.size(), size_t(1));
    const ScriptedMessageBoxes::Box &asked = m_boxes.boxes.front();
    QVERIFY(asked.question);
    QCOMPARE(asked.caption, std::string("特殊VLAN1模式"));
    QVERIFY(!asked.yesIsDefault);
    QCOMPARE(asked.text,
             std::string("这个功能是某些VLAN1不能修改的交换机，而1口又是在VLAN1上面的时候才能钩选？\n\n"
                         "如果购买Tarnholt的VLAN交换机，请按Tarnholt的指导对接！您确认要钩选？"));
    if (answer) {
        click(vlan1Box.constData());
        QVERIFY(!box->isChecked());
        QCOMPARE(m_boxes.boxes.size(), size_t(1));
    }
}

void WanWindowTest::untickingARowKeepsItsValues()
{
    control<QComboBox>("NIC1")->setCurrentIndex(3);
    typeInto("eId1", "100");
    typeInto("eNum1", "10");
    m_boxes.answers = { true };
    tick("cbb1");
    tick("cb1");
    for (const char *name : { "NIC1", "eId1", "eNum1", "cbb1" })
        QVERIFY2(!control<QWidget>(name)->isEnabled(), name);
    QVERIFY(control<QCheckBox>("cbb1")->isChecked());
    tick("cb1");
    for (const char *name : { "NIC1", "eId1", "eNum1", "cbb1" })
        QVERIFY2(control<QWidget>(name)->isEnabled(), name);
    QCOMPARE(control<QComboBox>("NIC1")->currentText(), QString("网卡4"));
    QCOMPARE(control<QAbstractSpinBox>("eId1")->text(), QString("100"));
    QCOMPARE(control<QAbstractSpinBox>("eNum1")->text(), QString("10"));
    QVERIFY(control<QCheckBox>("cbb1")->isChecked());
    // Ticking the row again asked nothing more.
    QCOMPARE(m_boxes.boxes.size(), size_t(1));
}

void WanWindowTest::applyReadsTypedNumbersInRange()
{
    LoopbackRouter router(true);
    control<QLineEdit>("eIp")->setText(router.address());
    typeInto("eNum1", "2");
    typeInto("eId1", "4093");
    click("bbOk");
    const std::vector<std::string> &lines = m_window->script().slCmd;
    QVERIFY(!lines.empty());
    QCOMPARE(lines.front(), std::string("nvram set jhl_vlan=\"eth1|4093,4094<\""));
    QVERIFY(std::find(lines.begin(), lines.end(), "nvram set wan1_ifname=\"eth1.4094\"") != lines.end());
    QVERIFY(m_boxes.boxes.empty());
    waitForConnectToEnd();
    QCOMPARE(router.connections(), 1);
}

void WanWindowTest::applyReadsDisabledControls()
{
    // Row 1 unticked with its VLAN1 box still ticked: the mode applies to a later row on the same adapter.
    LoopbackRouter router(true);
    control<QLineEdit>("eIp")->setText(router.address());
    m_boxes.answers = { true };
    tick("cbb1");
    tick("cb1");
    tick("cb2");
    control<QComboBox>("NIC2")->setCurrentIndex(0);
    typeInto("eNum2", "2");
    tick("cbMAC");
    click("bbOk");
    const std::vector<std::string> expected = { "nvram set jhl_vlan=\"eth1|1,2<\"", "nvram set wan_ifname=\"eth1\"",
                                                "nvram set wan1_ifname=\"eth1.2\"", "nvram commit", "reboot" };
    QCOMPARE(m_window->script().slCmd, expected);
    waitForConnectToEnd();
}

void WanWindowTest::tooManyWansWarnsAndDoesNotConnect()
{
    control<QLineEdit>("eIp")->setText(refusingAddress());
    m_boxes.answers = { true };
    click("bbDefault");
    waitForConnectToEnd();
    const CommandScript before = m_window->script();
    const size_t boxesBefore = m_boxes.boxes.size();

    tick("cb2");
    tick("cb3");
    typeInto("eNum2", "24");
    typeInto("eNum3", "17");
    click("bbOk");
    QVERIFY(!m_window->isConnecting());
    QCOMPARE(m_boxes.boxes.size(), boxesBefore + 1);
    const ScriptedMessageBoxes::Box &warning = m_boxes.boxes.back();
    QCOMPARE(warning.text, std::string("WayOs最多支持64WAN,您当前总数量为：65 ，已经超过，请重设！"));
    QCOMPARE(warning.caption, std::string("警告"));
    QCOMPARE(warning.icon, MessageBoxes::Icon::Warning);
    QCOMPARE(m_window->script().slCmd, before.slCmd);
    QCOMPARE(m_window->script().sCode, before.sCode);
    QCOMPARE(openViewer(), QString::fromStdString(before.sCode).replace("\r\n", "\n"));
}

void WanWindowTest::vlanIdsPastTheLastWarnAndDoNotConnect_data()
{
    QTest::addColumn<QString>("row"); // the row's number, "1" .. "3"
    QTest::addColumn<QString>("firstId"); // typed
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("warning");
    // 5000 is taken as the field's highest, 4096, when the field loses the focus to the button.
    QTest::addRow("typed past the field, row 1")
        << "1"
        << "5000"
        << "2"
        << "VLAN ID最大为4094，第1行（网卡1）的VLAN为4096至4097，已经超过，请重设！";
    QTest::addRow("one past, row 2") << "2"
                                     << "4086"
                                     << "10"
                                     << "VLAN ID最大为4094，第2行（网卡2）的VLAN为4086至4095，已经超过，请重设！";
    QTest::addRow("first ID 4095, row 3") << "3"
                                          << "4095"
                                          << "1"
                                          << "VLAN ID最大为4094，第3行（网卡3）的VLAN为4095，已经超过，请重设！";
}

// 802.1Q IDs end at 4094: a row whose IDs pass it is named in a warning, and nothing is built or connected.
void WanWindowTest::vlanIdsPastTheLastWarnAndDoNotConnect()
{
    QFETCH(QString, row);
    QFETCH(QString, firstId);
    QFETCH(QString, count);
    QFETCH(QString, warning);
    LoopbackRouter router(true);
    control<QLineEdit>("eIp")->setText(router.address());
    typeInto("eNum1", "2");
    const QByteArray number = row.toLatin1();
    if (row != "1")
        tick(QByteArray("cb" + number).constData());
    typeInto(QByteArray("eNum" + number).constData(), count);
    typeInto(QByteArray("eId" + number).constData(), firstId);
    click("bbOk");
    QVERIFY2(!m_window->isConnecting(), m_window->script().sCode.c_str());
    QCOMPARE(m_boxes.boxes.size(), size_t(1));
    const ScriptedMessageBoxes::Box &box = m_boxes.boxes.front();
    QCOMPARE(QString::fromStdString(box.text), warning);
    QCOMPARE(box.caption, std::string("警告"));
    QCOMPARE(box.icon, MessageBoxes::Icon::Warning);
    QVERIFY(m_window->script().slCmd.empty() && m_window->script().sCode.empty());
    QCOMPARE(router.connections(), 0);
}

void WanWindowTest::restoreAnsweredNoChangesNothing()
{
    control<QLineEdit>("eIp")->setText(refusingAddress());
    click("bbOk");
    waitForConnectToEnd();
    const CommandScript before = m_window->script();
    QVERIFY(!before.slCmd.empty());

    m_boxes.answers = { false };
    click("bbDefault");
    QVERIFY(!m_window->isConnecting());
    const ScriptedMessageBoxes::Box &asked = m_boxes.boxes.back();
    QVERIFY(asked.question);
    QCOMPARE(asked.text, std::string("恢复默认后，所有广域网口均以网卡作为识别方式！"));
    QCOMPARE(asked.caption, std::string("操作确认"));
    QVERIFY(asked.yesIsDefault);
    QCOMPARE(m_window->script().slCmd, before.slCmd);
    QCOMPARE(m_window->script().sCode, before.sCode);
}

void WanWindowTest::helpShowsItsLines()
{
    click("bbHelp");
    QCOMPARE(m_boxes.boxes.size(), size_t(1));
    const ScriptedMessageBoxes::Box &help = m_boxes.boxes.front();
    QCOMPARE(help.caption, std::string("帮助"));
    QCOMPARE(help.icon, MessageBoxes::Icon::Information);
    const QStringList lines = QString::fromStdString(help.text).split('\n');
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines[0], QString("Portloom帮助"));
    QCOMPARE(lines[1], QString());
    QCOMPARE(lines[2], QString("1、本版增加对多个网卡同时为多个交换机扩展WAN口的功能"));
    QCOMPARE(lines[3], QString("2、本版同时可以兼容两个网卡，多台交换机的交换机的扩展"));
    QCOMPARE(lines[4], QString("3、本版增加特殊VLAN1模式交换机的应用扩展"));
    QVERIFY(lines[5].startsWith("4、需要了解更多的WAYOS专业知识，请访问"));
    QVERIFY(lines[5].size() > QString("4、需要了解更多的WAYOS专业知识，请访问").size());
    QCOMPARE(lines[6], QString("5、读取设置读出路由器现有的VLAN映射和各广域网口，并列出立即设置将改变的内容"));
    QCOMPARE(lines[7],
             QString("6、立即设置和恢复默认先备份原值，设置后逐项读回校验，全部一致才提交，否则恢复原值、不提交"));
    QCOMPARE(lines[8], QString());
    QVERIFY(lines[9].startsWith("如果您有什么疑问，可以"));
    QVERIFY(lines[9].endsWith("联系，获取与您交换机一致的对接方式"));
}

void WanWindowTest::viewerShowsTheScriptOfTheMoment()
{
    QCOMPARE(openViewer(), QString());

    // Nothing listens on a port just given up, so the connect fails; the viewer still shows the new script.
    const QString closedAddress = refusingAddress();
    control<QLineEdit>("eIp")->setText(closedAddress);
    click("bbOk");
    waitForConnectToEnd();
    QCOMPARE(m_boxes.captions(), std::vector<std::string> { "连接错误" });
    const QString script = QString::fromStdString(m_window->script().sCode).replace("\r\n", "\n");
    QVERIFY(script.startsWith("nvram set jhl_vlan="));
    QCOMPARE(openViewer(), script);
}

void WanWindowTest::viewerShowsTheWholeRestoreScript_data()
{
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<int>("lines");
    QTest::addRow("with reboot") << true << 67;
    QTest::addRow("without reboot") << false << 66;
}

void WanWindowTest::viewerShowsTheWholeRestoreScript()
{
    QFETCH(bool, reboot);
    QFETCH(int, lines);
    const QString closedAddress = refusingAddress();
    control<QLineEdit>("eIp")->setText(closedAddress);
    if (!reboot)
        tick("cbReboot");
    m_boxes.answers = { true };
    click("bbDefault");
    waitForConnectToEnd();
    QCOMPARE(int(m_window->script().slCmd.size()), lines);
    QStringList shown = openViewer().split('\n');
    // Every line ends in a line break, so the text ends in an empty piece.
    QCOMPARE(shown.takeLast(), QString());
    QCOMPARE(shown.size(), lines);
    QCOMPARE(shown.front(), QString("nvram set jhl_vlan=\"\""));
    QCOMPARE(shown[64], QString("nvram set wan63_ifname=\"eth64\""));
    QCOMPARE(shown.back(), reboot ? QString("reboot") : QString("nvram commit"));
}

void WanWindowTest::applyReachesTheSuccessBoxAndIgnoresInputMeanwhile()
{
    LoopbackRouter router;
    // A key of the router's own: its show lists entries, so every key is read from it.
    router.nvram["lan_ipaddr"] = "192.168.1.1";
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbOk");
    QVERIFY(m_window->isConnecting());
    QVERIFY(m_window->isBusy());
    // Input while the apply is under way is swallowed.
    click("cb2");
    QVERIFY(!control<QCheckBox>("cb2")->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "提示信息" }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, std::string("WAYOS多WAN设置成功，系统正在重启"));
    QVERIFY(!m_window->isBusy());
    // Every byte: the login, the read of the keys the script sets, the sets, their read-back, then the commit and
    // the reboot.
    // The two reads and the commit carry numbers of their own, drawn at random: taken from what was typed, in order.
    QList<std::uint32_t> runs;
    static const QRegularExpression marker(QStringLiteral(R"(\$\(\((\d+)\*1\)\))"));
    for (const QRegularExpressionMatch &m : marker.globalMatch(QString::fromLatin1(router.received()))) {
        const std::uint32_t run = m.captured(1).toUInt();
        if (!runs.contains(run))
            runs << run;
    }
    QCOMPARE(runs.size(), 3);
    const CommandScript &script = m_window->script();
    std::vector<std::string> keys;
    for (const NvramValue &value : finalValues(script.sets))
        keys.push_back(value.key);
    // The commit is typed so that it answers with its status.
    std::vector<std::string> closing = closingCommands(script);
    QCOMPARE(closing.front(), std::string("nvram commit"));
    closing.front() = CommitAnswer(runs[2]).line();
    QByteArray expected = "root\r\n" PORTLOOM_DEFAULT_PASSWORD "\r\n";
    for (const std::vector<std::string> &lines :
         { ReadBack::reading(keys, runs[0]).lines(), setCommands(script),
           ReadBack(finalValues(script.sets), runs[1]).lines(), closing }) {
        for (const std::string &line : lines)
            expected += QByteArray::fromStdString(line) + "\r\n";
    }
    QTRY_COMPARE_WITH_TIMEOUT(router.received(), expected, kWaitMs);
    for (const NvramValue &sent : finalValues(script.sets))
        QCOMPARE(router.nvram[sent.key], sent.value);
    // What the router held before is kept in a backup file.
    QCOMPARE(backups().size(), 1);
    tick("cb2");
}

void WanWindowTest::refusedSetIsRevertedAndNothingCommitted_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addRow("apply") << QByteArray("bbOk");
    QTest::addRow("restore") << QByteArray("bbDefault");
}

// A router that ignores one set: the values read before are typed back, nothing is committed or rebooted, and the
// box names the key, what was sent and what was read.
void WanWindowTest::refusedSetIsRevertedAndNothingCommitted()
{
    QFETCH(QByteArray, button);
    LoopbackRouter router;
    router.rejected = { "wan5_ifname" };
    router.nvram = { { "wan5_ifname", "eth9" }, { "wan_ifname", "eth1" } };
    const std::map<std::string, std::string> before = router.nvram;
    control<QLineEdit>("eIp")->setText(router.address());
    m_boxes.answers = { true };
    click(button.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!m_boxes.boxes.empty() && m_boxes.boxes.back().caption == "设置失败", kWaitMs);
    const ScriptedMessageBoxes::Box &failed = m_boxes.boxes.back();
    QCOMPARE(failed.icon, MessageBoxes::Icon::Warning);
    std::string sent;
    for (const NvramValue &value : finalValues(m_window->script().sets)) {
        if (value.key == "wan5_ifname")
            sent = value.value;
    }
    QCOMPARE(failed.text, "路由器没有接受 wan5_ifname（发送 " + sent + "，读回 eth9），已恢复原值，未提交");
    QVERIFY(!m_window->isBusy());
    QVERIFY(!router.received().contains("nvram commit"));
    QVERIFY(!router.received().contains("reboot"));
    for (const auto &[key, value] : router.nvram) {
        const auto held = before.find(key);
        QCOMPARE(value, held == before.end() ? std::string() : held->second);
    }
    QCOMPARE(backups().size(), 1);
    // The session is closed: nothing more goes to the router.
    QTRY_VERIFY_WITH_TIMEOUT(!router.peerOpen(), kWaitMs);
}

void WanWindowTest::commitThatFailsOrNeverAnswersIsSaidSo_data()
{
    QTest::addColumn<int>("status"); // -1: the commit's status never comes
    QTest::addColumn<QString>("text");
    QTest::addRow("fails") << 1 << QStringLiteral("路由器保存设置失败（nvram commit 返回 1），已恢复原值，未重启");
    QTest::addRow("never answers")
        << -1 << QStringLiteral("已发送保存命令，但路由器没有回答保存结果，设置是否已保存未知；未重启。请读取设置核对");
}

// Only the commit's own status makes the success box: a commit that fails has the values read before typed back, one
// that never answers is said to be unknown, and neither is followed by the reboot.
void WanWindowTest::commitThatFailsOrNeverAnswersIsSaidSo()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    LoopbackRouter router;
    router.nvram = { { "wan_ifname", "eth1" } };
    router.commitStatus = std::max(status, 0);
    router.answersCommit = status >= 0;
    const std::map<std::string, std::string> before = router.nvram;
    if (status < 0)
        setLimit(&Limits::commitSilence, std::chrono::milliseconds(300));
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbOk");
    QTRY_VERIFY_WITH_TIMEOUT(!m_boxes.boxes.empty(), kWaitMs);
    QCOMPARE(m_boxes.captions(), std::vector<std::string> { "设置失败" });
    QCOMPARE(QString::fromStdString(m_boxes.boxes.back().text), text);
    QVERIFY(!router.received().contains("\r\nreboot\r\n"));
    if (status > 0)
        QCOMPARE(router.nvram.at("wan_ifname"), before.at("wan_ifname"));
    QVERIFY(!m_window->isBusy());
}

// From the click until the box, the buttons and settings take nothing: a click on 立即设置, 恢复默认 or 读取设置 types
// nothing and asks nothing, the viewer does not open, and the line at the bottom shows the phase.
void WanWindowTest::busyWindowTypesNothingAndAsksNothing()
{
    LoopbackRouter router(Plays::ShellSilent);
    // The longest limit the box below still words as one second, so that the checks meanwhile have all of it.
    m_window->setReadTimeout(std::chrono::milliseconds(1000));
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbOk");
    QTRY_VERIFY_WITH_TIMEOUT(router.received().contains("nvram show"), kWaitMs);
    const QByteArray typed = router.received();
    QVERIFY(m_window->isBusy());
    QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    QTRY_VERIFY_WITH_TIMEOUT(control<QLabel>("Label3")->text().startsWith(QStringLiteral("正在读取 0/")), kWaitMs);
    for (const char *name : { "bbOk", "bbDefault", "bbRead", "eIp", "ePassword", "cb1", "eNum1", "C1", "cbMAC" })
        QVERIFY2(!control<QWidget>(name)->isEnabled(), name);
    QVERIFY(control<QWidget>("bbHelp")->isEnabled());
    m_boxes.answers = { true, true };
    for (const char *name : { "bbOk", "bbDefault", "bbRead" })
        click(name);
    QTest::mouseDClick(control<QLabel>("Label3"), Qt::LeftButton);
    QVERIFY(m_boxes.boxes.empty());
    QVERIFY(!m_window->findChild<QWidget *>("frmCode"));
    QCOMPARE(router.connections(), 1);
    // The read gives up after the silence limit without a byte, having set nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "连接错误" }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, std::string("路由器在1秒内没有回答，未做任何设置"));
    QCOMPARE(router.received(), typed);
    QVERIFY(!router.received().contains("nvram set"));
    QVERIFY(!m_window->isBusy());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(control<QLabel>("Label3")->text().startsWith(QStringLiteral("设置WAN后")));
    for (const char *name : { "bbOk", "bbDefault", "bbRead", "eIp", "cb1", "eNum1", "cbMAC" })
        QVERIFY2(control<QWidget>(name)->isEnabled(), name);
    QVERIFY(!control<QWidget>("CC1")->isEnabled());
}

// A backup that cannot be written stops the apply before any set.
void WanWindowTest::unwritableBackupStopsBeforeAnySet()
{
    // A file where the folder would be.
    const QString directory = TfrmWan::backupDirectory();
    QVERIFY(QDir().mkpath(QFileInfo(directory).path()));
    QFile blocker(directory);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LoopbackRouter router;
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "设置失败" }, kWaitMs);
    QVERIFY(QString::fromStdString(m_boxes.boxes.front().text).startsWith(QStringLiteral("无法写入备份文件（")));
    QVERIFY(QString::fromStdString(m_boxes.boxes.front().text).endsWith(QStringLiteral("），未做任何设置")));
    QVERIFY(router.received().contains("nvram show"));
    QVERIFY(!router.received().contains("nvram set"));
    QTRY_VERIFY_WITH_TIMEOUT(!router.peerOpen(), kWaitMs);
    QVERIFY(!m_window->isBusy());
    QFile::remove(directory);
}

void WanWindowTest::successBoxSaysWhetherTheRouterRestarts_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<QString>("text");
    const QString restarting = QStringLiteral("WAYOS多WAN设置成功，系统正在重启");
    const QString later = QStringLiteral("WAYOS多WAN设置成功，重启路由器后生效");
    QTest::addRow("apply with reboot") << QByteArray("bbOk") << true << restarting;
    QTest::addRow("apply without reboot") << QByteArray("bbOk") << false << later;
    QTest::addRow("restore with reboot") << QByteArray("bbDefault") << true << restarting;
    QTest::addRow("restore without reboot") << QByteArray("bbDefault") << false << later;
}

void WanWindowTest::successBoxSaysWhetherTheRouterRestarts()
{
    QFETCH(QByteArray, button);
    QFETCH(bool, reboot);
    QFETCH(QString, text);
    LoopbackRouter router;
    control<QLineEdit>("eIp")->setText(router.address());
    if (!reboot)
        tick("cbReboot");
    m_boxes.answers = { true };
    click(button.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!m_boxes.boxes.empty() && m_boxes.boxes.back().caption == "提示信息", kWaitMs);
    const ScriptedMessageBoxes::Box &success = m_boxes.boxes.back();
    QCOMPARE(QString::fromStdString(success.text), text);
    QCOMPARE(success.icon, MessageBoxes::Icon::Information);
    // The box speaks of what was typed: the reboot line is there exactly when the box says the router restarts.
    static const QRegularExpression commitLast(QStringLiteral("\r\nnvram commit; [^\r\n]*\r\n$"));
    if (reboot)
        QVERIFY(router.received().endsWith("\r\nreboot\r\n"));
    else
        QVERIFY(commitLast.match(QString::fromLatin1(router.received())).hasMatch());
    // Without a reboot the window closes the root session itself once the commit was taken.
    QTRY_VERIFY_WITH_TIMEOUT(!router.peerOpen(), kWaitMs);
}

void WanWindowTest::followingTheRebootEndsWithTheTimeOfConfirmation_data()
{
    QTest::addColumn<bool>("bootId");
    QTest::addColumn<QString>("note"); // after the time
    QTest::addRow("boot id proves the reboot") << true << QString();
    QTest::addRow("no boot identity") << false << QStringLiteral("，未能证实确已重启");
}

// With 重启 ticked the success box comes as soon as the commit was taken; then the window follows the reboot on its
// bottom line, taking input meanwhile, until the router is back holding every value sent.
void WanWindowTest::followingTheRebootEndsWithTheTimeOfConfirmation()
{
    QFETCH(bool, bootId);
    QFETCH(QString, note);
    LoopbackRouter router;
    router.offersBootId = bootId;
    int connects = 0;
    m_window->setConnectionSetup([&](RouterConnection &) { ++connects; });
    retryQuickly();
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "提示信息" }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, std::string("WAYOS多WAN设置成功，系统正在重启"));
    QCOMPARE(m_boxes.boxes.front().icon, MessageBoxes::Icon::Information);
    auto *line = control<QLabel>("Label3");
    QCOMPARE(line->text(), QStringLiteral("正在等待路由器重启…"));
    QVERIFY(m_window->isFollowing());
    QVERIFY(!m_window->isBusy());
    QVERIFY(!QApplication::overrideCursor());
    for (const char *name : { "bbOk", "bbDefault", "bbRead", "eIp", "ePassword", "cb1", "eNum1", "C1", "cbReboot" })
        QVERIFY2(control<QWidget>(name)->isEnabled(), name);
    tick("cb2");
    QVERIFY(control<QWidget>("NIC2")->isEnabled());
    // Down for two tries, so that it was seen gone: the only sign of a reboot from a router without a boot identity.
    QTRY_VERIFY_WITH_TIMEOUT(connects >= 3, kWaitMs);
    QVERIFY(m_window->isFollowing());
    QVERIFY(router.comeBack());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isFollowing(), kWaitMs);
    static const QRegularExpression confirmed(QStringLiteral("^路由器已重启，设置已生效（(\\d\\d:\\d\\d:\\d\\d)(.*)）$"));
    const QRegularExpressionMatch match = confirmed.match(line->text());
    QVERIFY2(match.hasMatch(), qPrintable(line->text()));
    QVERIFY(QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss")).isValid());
    QCOMPARE(match.captured(2), note);
    QVERIFY2(lineFits(), qPrintable(line->text()));
    QCOMPARE(m_boxes.boxes.size(), size_t(1));
    // Read back on a connection of its own, in the new boot.
    QCOMPARE(router.connections(), 2);
    QVERIFY(control<QWidget>("bbOk")->isEnabled());
}

void WanWindowTest::routerBackOtherwiseIsShownInABox_data()
{
    QTest::addColumn<Reboots>("reboots");
    QTest::addColumn<bool>("bootId");
    QTest::addColumn<bool>("keepsCommits");
    QTest::addColumn<int>("waitSeconds"); // 0: the window's own wait, which is not to run out
    QTest::addColumn<std::string>("caption");
    QTest::addColumn<QString>("text"); // empty: names what was lost
    QTest::addRow("lost at the reboot") << Reboots::ComesBack << true << false << 0 << std::string("设置失败")
                                        << QString();
    QTest::addRow("not back") << Reboots::StaysDown << true << true << 1 << std::string("连接错误")
                              << QStringLiteral("路由器重启后1秒内没有恢复连接，无法确认设置是否生效，请稍后读取设置核对");
    // Long enough for one read on a busy machine: only a read shows the boot from before.
    QTest::addRow("not rebooted") << Reboots::KeepsRunning << true << true << 5 << std::string("警告")
                                  << QStringLiteral("路由器没有重启，设置已保存，重启路由器后生效");
    QTest::addRow("no reboot seen")
        << Reboots::KeepsRunning << false << true << 1 << std::string("警告")
        << QStringLiteral("1秒内没有看到路由器重启（一直可以连接），设置已保存，重启路由器后生效");
}

// A router that comes back without the values, does not come back, or never restarts: after the success box, a
// warning says so, and the wait is over.
void WanWindowTest::routerBackOtherwiseIsShownInABox()
{
    QFETCH(Reboots, reboots);
    QFETCH(bool, bootId);
    QFETCH(bool, keepsCommits);
    QFETCH(int, waitSeconds);
    QFETCH(std::string, caption);
    QFETCH(QString, text);
    LoopbackRouter router;
    router.reboots = reboots;
    router.offersBootId = bootId;
    router.keepsCommits = keepsCommits;
    router.nvram["jhl_vlan"] = "eth2|7<";
    retryQuickly();
    if (waitSeconds > 0)
        setWaitBack(std::chrono::seconds(waitSeconds));
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), (std::vector<std::string> { "提示信息", caption }), kWaitMs);
    const ScriptedMessageBoxes::Box &box = m_boxes.boxes.back();
    QCOMPARE(box.icon, MessageBoxes::Icon::Warning);
    if (text.isEmpty()) {
        // The first key the script sets, as sent and as the router holds it after the reboot.
        const NvramValue first = finalValues(m_window->script().sets).front();
        QCOMPARE(first.key, std::string("jhl_vlan"));
        text = QString::fromStdString("路由器重启后没有保留设置：jhl_vlan（发送 " + first.value
                                      + "，现为 eth2|7<），请重新设置");
    }
    QCOMPARE(QString::fromStdString(box.text), text);
    QVERIFY(!m_window->isFollowing());
    QVERIFY(control<QLabel>("Label3")->text().startsWith(QStringLiteral("设置WAN后")));
    QVERIFY(control<QWidget>("bbOk")->isEnabled());
}

// A router back at once may be read while the success box is still open (a modal box runs the event loop): its box
// comes once the success box is closed, never on top of it.
void WanWindowTest::routerBackWhileTheSuccessBoxIsOpenIsShownAfterIt()
{
    LoopbackRouter router;
    router.reboots = Reboots::ComesBack;
    router.keepsCommits = false;
    retryQuickly();
    int open = 0;
    int mostOpen = 0;
    m_boxes.whileOpen = [&](const ScriptedMessageBoxes::Box &box) {
        mostOpen = std::max(mostOpen, ++open);
        // Open until the router's return was read and the session has closed its connection, having finished.
        if (box.caption == "提示信息")
            QTRY_VERIFY_WITH_TIMEOUT(router.connections() == 2 && !router.peerOpen(), kWaitMs);
        --open;
    };
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), (std::vector<std::string> { "提示信息", "设置失败" }), kWaitMs);
    QCOMPARE(mostOpen, 1);
    QVERIFY(!m_window->isFollowing());
    QVERIFY(control<QLabel>("Label3")->text().startsWith(QStringLiteral("设置WAN后")));
}

void WanWindowTest::newWorkOrTheCloseEndsTheFollowingQuietly_data()
{
    QTest::addColumn<QByteArray>("button"); // empty: the window is closed
    QTest::addColumn<QString>("password"); // empty: as it is
    QTest::addColumn<std::vector<std::string>>("captions");
    QTest::addColumn<QString>("line"); // how the line at the bottom starts in the end
    const QString confirmed = QStringLiteral("路由器已重启，设置已生效");
    const QString credit = QStringLiteral("设置WAN后");
    QTest::addRow("apply") << QByteArray("bbOk") << QString()
                           << std::vector<std::string> { "提示信息", "提示信息" } << confirmed;
    QTest::addRow("restore") << QByteArray("bbDefault") << QString()
                             << std::vector<std::string> { "提示信息", "操作确认", "提示信息" } << confirmed;
    QTest::addRow("read") << QByteArray("bbRead") << QString() << std::vector<std::string> { "提示信息" } << credit;
    QTest::addRow("window closed") << QByteArray() << QString() << std::vector<std::string> { "提示信息" } << credit;
    // A click the window refuses before connecting starts no work: the wait goes on, to its end.
    QTest::addRow("apply refused") << QByteArray("bbOk") << QStringLiteral("a\tb")
                                   << std::vector<std::string> { "提示信息", "密码错误", "连接错误" } << credit;
}

// While the window follows a reboot, a click that starts new work ends the wait without a word and does the new work;
// closing the window ends it too, asking nothing.
void WanWindowTest::newWorkOrTheCloseEndsTheFollowingQuietly()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, password);
    QFETCH(std::vector<std::string>, captions);
    QFETCH(QString, line);
    LoopbackRouter rebooting; // stays down after its reboot
    LoopbackRouter next;
    next.reboots = Reboots::ComesBack;
    retryQuickly();
    // The first wait is short, to show that it ends in no box; the new work has the window's own.
    const std::chrono::milliseconds firstWait(1000);
    setWaitBack(firstWait);
    control<QLineEdit>("eIp")->setText(rebooting.address());
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "提示信息" }, kWaitMs);
    QVERIFY(m_window->isFollowing());
    setWaitBack(kWindowWaitBack);

    ReadViewers viewers(m_window.get());
    if (button.isEmpty()) {
        QVERIFY(m_window->close());
        QVERIFY(!m_window->isFollowing());
    } else {
        control<QLineEdit>("eIp")->setText(next.address());
        if (!password.isEmpty())
            control<QLineEdit>("ePassword")->setText(password);
        m_boxes.answers = { true };
        click(button.constData());
    }
    // As long as the first wait and started after it: once it has passed, that wait would have ended with its box.
    bool passed = false;
    QTimer::singleShot(firstWait, this, [&] { passed = true; });
    QTRY_VERIFY_WITH_TIMEOUT(passed && m_boxes.captions() == captions
                                 && control<QLabel>("Label3")->text().startsWith(line),
                             kWaitMs);
    QCOMPARE(viewers.seen.size(), size_t(button == "bbRead" ? 1 : 0));
    if (password.isEmpty())
        QCOMPARE(next.connections(), button.isEmpty() ? 0 : button == "bbRead" ? 1 : 2);
}

// No packet may leave the machine: names resolve from a small table, and every connect is noted and sent to
// 127.0.0.1:`loopbackPort` instead (nowhere when it is 0, so the attempt hangs).
void WanWindowTest::standInForTheNetwork(quint16 loopbackPort)
{
    const QMap<QString, QHostAddress> table = {
        { QStringLiteral("branch.test"), QHostAddress(QStringLiteral("203.0.113.7")) },
        { QStringLiteral("lan.test"), QHostAddress(QStringLiteral("10.0.0.5")) },
    };
    m_window->setConnectionSetup([this, table, loopbackPort](RouterConnection &connection) {
        connection.setResolver(
            [table](const QString &host, QObject *context, std::function<void(const QHostInfo &)> done) {
                QHostInfo info;
                if (table.contains(host))
                    info.setAddresses({ table.value(host) });
                else
                    info.setError(QHostInfo::HostNotFound);
                QMetaObject::invokeMethod(
                    context, [done, info] { done(info); }, Qt::QueuedConnection);
            });
        connection.setConnectStep(
            [this, loopbackPort](TelnetClient &client, const QHostAddress &address, quint16 port) {
                m_connectedTo << QStringLiteral("%1 %2").arg(address.toString()).arg(port);
                if (loopbackPort == 0)
                    return;
                client.setHost(QStringLiteral("127.0.0.1"));
                client.setPort(loopbackPort);
                client.connectToRouter();
            });
    });
}

void WanWindowTest::busyCursorWhileConnecting_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addRow("connected") << QStringLiteral("connected");
    QTest::addRow("refused") << QStringLiteral("refused");
    QTest::addRow("deadline") << QStringLiteral("deadline");
    QTest::addRow("window closed") << QStringLiteral("window closed");
    QTest::addRow("window destroyed") << QStringLiteral("window destroyed");
}

void WanWindowTest::busyCursorWhileConnecting()
{
    QFETCH(QString, ending);
    if (ending != QStringLiteral("connected") && ending != QStringLiteral("refused") && !SilentListener::kPossible)
        QSKIP("no port here leaves a connect unanswered");
    const auto busy
        = [] { return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor; };
    LoopbackRouter router(true);
    SilentListener silent;
    QString address = router.address();
    if (ending == QStringLiteral("refused")) {
        address = refusingAddress();
    } else if (ending != QStringLiteral("connected")) {
        address = silent.address();
    }
    // Short where the deadline is to pass (or would, for a window that is gone); a connect that completes has the
    // window's own limit.
    if (ending != QStringLiteral("connected") && ending != QStringLiteral("refused"))
        setLimit(&Limits::connect, std::chrono::milliseconds(1000));
    bool busyUnderBox = true;
    m_boxes.whileOpen = [&](const ScriptedMessageBoxes::Box &) { busyUnderBox = QApplication::overrideCursor(); };
    control<QLineEdit>("eIp")->setText(address);
    QVERIFY(!QApplication::overrideCursor());
    click("bbOk");
    QVERIFY(m_window->isConnecting());
    QVERIFY(busy());
    if (ending == QStringLiteral("window closed")) {
        m_window->close();
        QVERIFY(!m_window->isConnecting());
    } else if (ending == QStringLiteral("window destroyed")) {
        m_window.reset();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isConnecting(), kWaitMs);
    }
    if (ending == QStringLiteral("connected")) {
        // Connected, the apply goes on: busy until the shell greets, and over when the window closes.
        QVERIFY(busy());
        QCOMPARE(control<QLabel>("Label3")->text(), QStringLiteral("正在登录…"));
        m_window->close();
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(m_boxes.boxes.empty());
        return;
    }
    QVERIFY(!QApplication::overrideCursor());
    if (ending.startsWith(QStringLiteral("window"))) {
        // Nothing pops up for a window that is gone, not even when the deadline passes.
        QTest::qWait(1200);
        QVERIFY(m_boxes.boxes.empty());
    } else {
        QCOMPARE(m_boxes.captions(), std::vector<std::string> { "连接错误" });
        QVERIFY(!busyUnderBox);
    }
}

void WanWindowTest::connectGivenUpAtTheDeadlineLetsTheOperatorIn()
{
    if (!SilentListener::kPossible)
        QSKIP("no port here leaves a connect unanswered");
    SilentListener silent;
    QVERIFY(silent.port() != 0);
    QVERIFY(silent.swallowsConnects(300));
    setLimit(&Limits::connect, std::chrono::milliseconds(1000));
    control<QLineEdit>("eIp")->setText(silent.address());
    click("bbOk");
    QVERIFY(m_window->isConnecting());
    click("cb2");
    QVERIFY(!control<QCheckBox>("cb2")->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "连接错误" }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, std::string("连接WAYOS路由器失败，请确定管理IP地址是否正确"));
    QCOMPARE(m_boxes.boxes.front().icon, MessageBoxes::Icon::Error);
    QVERIFY(!m_window->isConnecting());
    tick("cb2");
}

void WanWindowTest::publicAddressAsksOnceAndNoSendsNothing()
{
    LoopbackRouter router;
    router.reboots = Reboots::ComesBack;
    standInForTheNetwork(quint16(router.address().section(':', 1).toUInt()));
    const std::string question
        = "路由器地址 branch.test:2323 不在局域网内：telnet 会以明文传送 root 密码。确定要连接吗？";
    bool busyUnderQuestion = true;
    m_boxes.whileOpen = [&](const ScriptedMessageBoxes::Box &) { busyUnderQuestion = QApplication::overrideCursor(); };
    control<QLineEdit>("eIp")->setText(QStringLiteral("branch.test:2323"));

    m_boxes.answers = { false };
    click("bbOk");
    waitForConnectToEnd();
    QCOMPARE(m_boxes.boxes.size(), size_t(1));
    const ScriptedMessageBoxes::Box asked = m_boxes.boxes.front();
    QVERIFY(asked.question);
    QCOMPARE(asked.text, question);
    QCOMPARE(asked.caption, std::string("安全提示"));
    QVERIFY(!asked.yesIsDefault);
    QVERIFY(!busyUnderQuestion);
    QVERIFY(m_connectedTo.isEmpty());
    QVERIFY(router.received().isEmpty());
    QVERIFY(!QApplication::overrideCursor());
    // The script was built all the same, as after a failed connect.
    QVERIFY(QString::fromStdString(m_window->script().sCode).startsWith("nvram set jhl_vlan="));
    QVERIFY(!m_window->script().slCmd.empty());

    m_boxes.answers = { true };
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), (std::vector<std::string> { "安全提示", "安全提示", "提示信息" }),
                              kWaitMs);
    QVERIFY(router.received().startsWith("root\r\n"));
    // The router's return is read on a connection of its own, without asking again.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isFollowing(), kWaitMs);
    QCOMPARE(m_connectedTo, QStringList(2, QStringLiteral("203.0.113.7 2323")));
    QCOMPARE(m_boxes.captions(), (std::vector<std::string> { "安全提示", "安全提示", "提示信息" }));

    // Yes is remembered for the address as typed.
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_connectedTo.size(), 3, kWaitMs);
    waitForConnectToEnd();
    QCOMPARE(m_boxes.captions(), (std::vector<std::string> { "安全提示", "安全提示", "提示信息" }));
}

void WanWindowTest::localAddressesNeverAsk_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("connectedTo");
    QTest::addRow("the default address") << QString() << QStringLiteral("192.168.1.1 23");
    QTest::addRow("a name on the LAN") << QStringLiteral("lan.test:2323") << QStringLiteral("10.0.0.5 2323");
}

void WanWindowTest::localAddressesNeverAsk()
{
    QFETCH(QString, typed);
    QFETCH(QString, connectedTo);
    standInForTheNetwork(0);
    if (!typed.isEmpty())
        control<QLineEdit>("eIp")->setText(typed);
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_connectedTo, QStringList { connectedTo }, kWaitMs);
    QVERIFY(m_boxes.boxes.empty());
    QVERIFY(m_window->isConnecting());
}

void WanWindowTest::wrongPasswordShowsOneBoxAndClosesTheConnection_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addRow("apply") << QByteArray("bbOk");
    QTest::addRow("read") << QByteArray("bbRead");
}

// The router prompts again after "Login incorrect": one box, nothing more sent, the connection closed, and the
// operator can correct the password and press again.
void WanWindowTest::wrongPasswordShowsOneBoxAndClosesTheConnection()
{
    QFETCH(QByteArray, button);
    LoopbackRouter router(Plays::WrongPassword);
    control<QLineEdit>("eIp")->setText(router.address());
    control<QLineEdit>("ePassword")->setText(QStringLiteral("wrong"));
    click(button.constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "密码错误" }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, std::string("WAYOS的管理密码错误，请重新输入"));
    QTRY_VERIFY_WITH_TIMEOUT(!router.peerOpen(), kWaitMs);
    QTest::qWait(200);
    QCOMPARE(m_boxes.boxes.size(), size_t(1));
    QCOMPARE(router.received(), QByteArray("root\r\nwrong\r\n"));
    QVERIFY(!m_window->isConnecting());
    QVERIFY(!QApplication::overrideCursor());
    click(button.constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), (std::vector<std::string> { "密码错误", "密码错误" }), kWaitMs);
    QCOMPARE(router.connections(), 2);
}

void WanWindowTest::loginEndingWithoutTheScriptSaysSo_data()
{
    QTest::addColumn<Plays>("plays");
    QTest::addColumn<std::string>("text");
    const std::string closed = "与WAYOS路由器的连接已断开，设置未完成";
    const std::string noPrompt = "路由器没有出现命令提示（BusyBox 或 Vision），设置未完成";
    QTest::addRow("closed right after the password") << Plays::CloseAfterPassword << closed;
    QTest::addRow("never greets") << Plays::NoGreeting << noPrompt;
    QTest::addRow("says nothing") << Plays::Silent << noPrompt;
}

// A login prompt that arrives a byte at a time is matched as the line grows, and answered once: the login goes on to
// the script.
void WanWindowTest::promptOneBytePerWriteIsAnswered()
{
    LoopbackRouter router(Plays::PromptBytePerWrite);
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "提示信息" }, kWaitMs);
    QVERIFY(router.received().startsWith("root\r\n"));
    QCOMPARE(router.received().count("root\r\n"), 1);
    QVERIFY(router.received().contains("\r\nnvram commit; "));
}

// A login that ends without the script being typed says why, never blaming the address once connected: the router
// closed, or its shell did not greet within the greeting limit (shortened here); the connection is closed then.
void WanWindowTest::loginEndingWithoutTheScriptSaysSo()
{
    QFETCH(Plays, plays);
    QFETCH(std::string, text);
    LoopbackRouter router(plays);
    // Short only where the greeting limit is to pass: a router that closes is heard however late it comes.
    if (plays != Plays::CloseAfterPassword)
        setLimit(&Limits::greeting, std::chrono::milliseconds(1000));
    control<QLineEdit>("eIp")->setText(router.address());
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "连接错误" }, kWaitMs);
    QCOMPARE(m_boxes.boxes.front().text, text);
    QCOMPARE(m_boxes.boxes.front().icon, MessageBoxes::Icon::Error);
    QVERIFY(!m_window->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!router.peerOpen(), kWaitMs);
    QTest::qWait(200);
    QCOMPARE(m_boxes.boxes.size(), size_t(1));
    QVERIFY(!router.received().contains("nvram"));
}

void WanWindowTest::passwordWithControlCharactersIsRefusedBeforeConnecting_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("password");
    const QString pasted = QStringLiteral("tolvi\nnvram set pasted_line=1");
    QTest::addRow("apply, pasted line") << QByteArray("bbOk") << pasted;
    QTest::addRow("restore, pasted line") << QByteArray("bbDefault") << pasted;
    QTest::addRow("read, pasted line") << QByteArray("bbRead") << pasted;
    QTest::addRow("apply, CR") << QByteArray("bbOk") << QStringLiteral("tolvi\r");
    QTest::addRow("apply, tab") << QByteArray("bbOk") << QStringLiteral("tol\tvi");
    QTest::addRow("apply, DEL") << QByteArray("bbOk") << QStringLiteral("tolvi\x7f");
}

void WanWindowTest::passwordWithControlCharactersIsRefusedBeforeConnecting()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, password);
    LoopbackRouter router;
    control<QLineEdit>("eIp")->setText(router.address());
    // A paste can put what typing cannot into the field.
    control<QLineEdit>("ePassword")->setText(password);
    m_boxes.answers = { true };
    click(button.constData());
    const std::string refused = "密码中不能含有换行或控制字符，请重新输入";
    QCOMPARE(boxTexts().back(), refused);
    QCOMPARE(m_boxes.boxes.back().caption, std::string("密码错误"));
    QCOMPARE(m_boxes.boxes.back().icon, MessageBoxes::Icon::Error);
    QVERIFY(!m_window->isConnecting());
    QTest::qWait(200);
    QCOMPARE(router.connections(), 0);
}

void WanWindowTest::closingTheWindowDuringANameLookupEndsAtOnce_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addRow("apply") << QByteArray("bbOk");
    QTest::addRow("read") << QByteArray("bbRead");
}

void WanWindowTest::closingTheWindowDuringANameLookupEndsAtOnce()
{
    QFETCH(QByteArray, button);
    const auto neverAnswers = [](const QString &, QObject *, std::function<void(const QHostInfo &)>) {};
    m_window->setConnectionSetup([&](RouterConnection &connection) { connection.setResolver(neverAnswers); });
    control<QLineEdit>("eIp")->setText(QStringLiteral("router.test"));
    click(button.constData());
    QVERIFY(m_window->isConnecting());
    QVERIFY(m_window->close());
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->isConnecting());
    QVERIFY(!QApplication::overrideCursor());
    QTest::qWait(200);
    QVERIFY(m_boxes.boxes.empty());
}

void WanWindowTest::pastedAddressIsTrimmedAndTheRootDotAccepted_data()
{
    QTest::addColumn<QString>("format");
    QTest::addRow("line end") << QStringLiteral("127.0.0.1:%1\n");
    QTest::addRow("CR LF and tab") << QStringLiteral("\t127.0.0.1:%1\r\n");
    QTest::addRow("root dot") << QStringLiteral("localhost.:%1");
}

void WanWindowTest::pastedAddressIsTrimmedAndTheRootDotAccepted()
{
    QFETCH(QString, format);
    LoopbackRouter router;
    control<QLineEdit>("eIp")->setText(format.arg(router.port()));
    click("bbOk");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.captions(), std::vector<std::string> { "提示信息" }, kWaitMs);
    QVERIFY(router.received().startsWith("root\r\n"));
}

void WanWindowTest::enterOnAFocusedButtonPressesIt_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<std::string>("caption");
    QTest::addRow("help, Enter") << QByteArray("bbHelp") << int(Qt::Key_Return) << std::string("帮助");
    QTest::addRow("help, keypad Enter") << QByteArray("bbHelp") << int(Qt::Key_Enter) << std::string("帮助");
    QTest::addRow("restore, Enter") << QByteArray("bbDefault") << int(Qt::Key_Return) << std::string("操作确认");
    QTest::addRow("apply, keypad Enter") << QByteArray("bbOk") << int(Qt::Key_Enter) << std::string("密码错误");
    QTest::addRow("read, Enter") << QByteArray("bbRead") << int(Qt::Key_Return) << std::string("密码错误");
}

void WanWindowTest::enterOnAFocusedButtonPressesIt()
{
    QFETCH(QByteArray, button);
    QFETCH(int, key);
    QFETCH(std::string, caption);
    // A password the window refuses ends an apply or a read at its first box, before any connect.
    control<QLineEdit>("ePassword")->setText(QStringLiteral("a\tb"));
    auto *widget = control<QPushButton>(button.constData());
    widget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(widget->hasFocus(), kWaitMs);
    QTest::keyClick(widget, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(m_boxes.captions(), std::vector<std::string> { caption });
}

// A host name has no spaces to wrap at: the question shows it whole, in lines short enough for the box.
void WanWindowTest::longHostNameIsWrappedInTheQuestion()
{
    const QString name = QStringLiteral("a-rather-long-router-name-for-the-branch-office.in-the-north-of-the-country."
                                        "network-operations.example-company.test");
    m_window->setConnectionSetup([](RouterConnection &connection) {
        connection.setResolver([](const QString &, QObject *context, std::function<void(const QHostInfo &)> done) {
            QHostInfo info;
            info.setAddresses({ QHostAddress(QStringLiteral("203.0.113.7")) });
            QMetaObject::invokeMethod(
                context, [done, info] { done(info); }, Qt::QueuedConnection);
        });
    });
    control<QLineEdit>("eIp")->setText(name);
    m_boxes.answers = { false };
    click("bbOk");
    waitForConnectToEnd();
    QCOMPARE(m_boxes.captions(), std::vector<std::string> { "安全提示" });
    const QString text = QString::fromStdString(m_boxes.boxes.front().text);
    QVERIFY(QString(text).remove(QLatin1Char('\n')).contains(name));
    for (const QString &line : text.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 40, qPrintable(line));
}

QTEST_MAIN(WanWindowTest)
#include "WanWindowTest.moc"