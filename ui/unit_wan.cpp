#include "unit_wan.h"

#include "Backup.h"
#include "ConnectionReports.h"
#include "LayoutKeys.h"
#include "OutcomeBoxes.h"
#include "PlanChanges.h"
#include "QtMessageBoxes.h"
#include "ReadReport.h"
#include "RouterAddress.h"
#include "RouterConnection.h"
#include "RouterMessages.h"
#include "SelectAllOnFocus.h"
#include "SpinEdit.h"
#include "TelnetClient.h"
#include "TypedValues.h"
#include "VlanIds.h"
#include "unit_Code.h"
#include "unit_Read.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <optional>

#ifndef PORTLOOM_DEFAULT_PASSWORD
#error "PORTLOOM_DEFAULT_PASSWORD must be set by the build"
#endif

namespace {

constexpr int kClientWidth = 405;
constexpr int kClientHeight = 384;
constexpr int kFontPixels = 12;

// The check box of a row spans the whole row; the blanks leave room for the lists and fields laid on top of it.
const QString kVlanRowCaption = QStringLiteral("           起始VLAN          WAN数量");
const QString kMixedRowCaption = QStringLiteral("           设置为");

// The contact is kept short: with the design font the whole notice has to fit the line's 378 pixels.
const QString kNotice18 = QStringLiteral("全新修正支持1代所有版本，修正部分随机MAC不可用问题 p@pl.example");
const QString kNotice16 = QStringLiteral("Portloom 1.6：VLAN交换机多WAN设置工具");
const QString kCredit = QStringLiteral("设置WAN后，会自动随机生成MAC，并重启 — Portloom");

const std::string kVlan1Question = "这个功能是某些VLAN1不能修改的交换机，而1口又是在VLAN1上面的时候才能钩选？\n\n"
                                   "如果购买Tarnholt的VLAN交换机，请按Tarnholt的指导对接！您确认要钩选？";
const std::string kVlan1Caption = "特殊VLAN1模式";
const std::string kRestoreQuestion = "恢复默认后，所有广域网口均以网卡作为识别方式！";
const std::string kRestoreCaption = "操作确认";
const std::string kHelpText
    = "Portloom帮助\n"
      "\n"
      "1、本版增加对多个网卡同时为多个交换机扩展WAN口的功能\n"
      "2、本版同时可以兼容两个网卡，多台交换机的交换机的扩展\n"
      "3、本版增加特殊VLAN1模式交换机的应用扩展\n"
      "4、需要了解更多的WAYOS专业知识，请访问Portloom 博客 https://portloom.example.org/blog\n"
      "5、读取设置读出路由器现有的VLAN映射和各广域网口，并列出立即设置将改变的内容\n"
      "6、立即设置和恢复默认先备份原值，设置后逐项读回校验，全部一致才提交，否则恢复原值、不提交\n"
      "\n"
      "如果您有什么疑问，可以portloom-support@example.org联系，获取与您交换机一致的对接方式";
const std::string kHelpCaption = "帮助";
const std::string kWarningCaption = "警告";
const QString kClearTextQuestion
    = QStringLiteral("路由器地址 %1 不在局域网内：telnet 会以明文传送 root 密码。确定要连接吗？");
const std::string kClearTextCaption = "安全提示";
// Without a reboot the session is closed once the router has taken the commit and said nothing for this long.
constexpr std::chrono::milliseconds kQuietAfterCommit { 300 };

const QString kPhaseConnecting = QStringLiteral("正在连接…");
const QString kPhaseLoggingIn = QStringLiteral("正在登录…");
const QString kPhaseReading = QStringLiteral("正在读取 %1/%2…");
const QString kPhaseSetting = QStringLiteral("正在设置…");
const QString kPhaseVerifying = QStringLiteral("正在校验…");
const QString kPhaseCommitting = QStringLiteral("正在提交…");
const QString kPhaseReverting = QStringLiteral("正在恢复原值…");

// A host name has no spaces to wrap at: longer ones are cut into lines of this many characters.
constexpr int kAddressLine = 40;

// The design font where the system has it, otherwise a CJK font that renders the same texts; Windows lists a font
// under its name in the system's language, so the last also under its Chinese name.
QFont designFont()
{
    const QStringList available = QFontDatabase::families();
    QFont font;
    for (const QString &family : { QStringLiteral("宋体"), QStringLiteral("SimSun"),
                                   QStringLiteral("WenQuanYi Zen Hei Mono"), QStringLiteral("文泉驿等宽正黑") }) {
        if (available.contains(family)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPixelSize(kFontPixels);
    return font;
}

// Masks the password field with "*" whatever the platform's own mask character is.
class StarMaskStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

template<class Widget> Widget *place(Widget *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel *colouredLabel(const QString &text, QWidget *parent, Qt::GlobalColor colour)
{
    auto *label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// An edit with its label on the left: the label ends 3 pixels before the edit and is centred on it vertically.
QLineEdit *labelledEdit(QWidget *parent, const char *name, const QString &caption, const QString &text, int left,
                        int top, int width, int height)
{
    auto *label = new QLabel(caption, parent);
    auto *edit = place(new QLineEdit(text, parent), name, left, top, width, height);
    const QSize hint = label->sizeHint();
    label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    label->setGeometry(left - 3 - hint.width(), top + (height - hint.height()) / 2, hint.width(), hint.height());
    label->setBuddy(edit);
    return edit;
}

// The adapter lists offer 网卡1, 网卡2, ... and the WAN lists 广域网1, 广域网2, ...: list index i is eth(i + 1) and
// WAN slot i.
int ethOfListIndex(int index)
{
    return index + 1;
}

int listIndexOfEth(int eth)
{
    return eth - 1;
}

// `address` in lines of at most kAddressLine characters, each on a line of its own when there is more than one.
QString wrappedAddress(const QString &address)
{
    if (address.size() <= kAddressLine)
        return address;
    QStringList lines;
    for (qsizetype from = 0; from < address.size(); from += kAddressLine)
        lines << address.mid(from, kAddressLine);
    return QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QComboBox *chooseOnlyList(QWidget *parent)
{
    auto *list = new QComboBox(parent);
    list->setEditable(false);
    return list;
}

// The shell markers the edition waits for, as the no-prompt box names them.
std::string_view shellMarkers(Edition edition)
{
    return edition == Edition::V1_8 ? "BusyBox 或 Vision" : "BusyBox";
}

std::string noPromptText(Edition edition, std::string_view ending)
{
    return std::string(RouterMessages::kNoPromptText) + std::string(shellMarkers(edition)) + std::string(ending);
}

std::string silentText(std::chrono::milliseconds limit, std::string_view ending)
{
    const QString head = QString::fromUtf8(RouterMessages::kSilentText.data(), RouterMessages::kSilentText.size());
    return head.arg(qlonglong((limit.count() + 999) / 1000)).toStdString() + std::string(ending);
}

// A value as a box shows it, escaped as the viewer shows values; an empty value and a missing answer are named.
std::string boxValue(const std::optional<std::string> &value)
{
    if (!value)
        return "无回答";
    return value->empty() ? std::string("空") : shownValue(*value);
}

// "KEY（发送 SENT，读回 READ）" for the first key that did not take.
std::string differenceText(const Difference &difference)
{
    return difference.key + "（发送 " + boxValue(difference.expected) + "，读回 " + boxValue(difference.actual) + "）";
}

std::size_t answered(const ReadBack &reading)
{
    const std::vector<ReadValue> values = reading.values();
    return std::size_t(
        std::count_if(values.begin(), values.end(), [](const ReadValue &read) { return read.value.has_value(); }));
}

QString readingPhase(const ReadBack &reading)
{
    return kPhaseReading.arg(answered(reading)).arg(reading.values().size());
}

QString boxText(std::string_view format, const std::string &argument)
{
    return QString::fromUtf8(format.data(), qsizetype(format.size())).arg(QString::fromStdString(argument));
}

} // namespace

/// The window's apply and restore on its connection: the keys the script sets are read and written to a backup file
/// before the first set, the sets are read back before the commit, and values that did not take are typed back
/// (no commit, no reboot). Says how it ended in one box: success only after a verified commit. Each wait for the
/// router's answer ends after the silence limit without a byte from it.
class TfrmWan::Apply : public ConnectionListener
{
public:
    explicit Apply(TfrmWan &window)
        : m_window(window)
    {
        m_silence.setSingleShot(true);
        QObject::connect(&m_silence, &QTimer::timeout, [this] { silencePassed(); });
        m_quiet.setSingleShot(true);
        QObject::connect(&m_quiet, &QTimer::timeout, [this] { quietPassed(); });
    }

    /// Arms `connection` for the next apply: a backup first, a read-back before the commit.
    void start(RouterConnection &connection, QString address)
    {
        m_connection = &connection;
        m_address = std::move(address);
        m_stage = Stage::LoggingIn;
        m_committing.invalidate();
        const std::uint32_t run = randomRunNumber();
        connection.verifyBeforeCommit(run);
        connection.backupBeforeSet(randomRunNumberBeside(run));
    }

    /// Ends the apply without a word, as when the window closes.
    void abandon()
    {
        stopTimers();
        m_stage = Stage::Done;
    }

    /// The router said something.
    void received()
    {
        switch (m_stage) {
        case Stage::Reading:
            if (const ReadBack *read = m_connection->lastRead())
                m_window.showPhase(readingPhase(*read));
            m_silence.start(m_window.m_readTimeout);
            break;
        case Stage::Verifying:
        case Stage::Reverting:
            m_silence.start(m_window.m_readTimeout);
            break;
        case Stage::Committing:
            m_quiet.start(kQuietAfterCommit);
            break;
        default:
            break;
        }
    }

private:
    enum class Stage { Done, LoggingIn, Reading, Verifying, Committing, Reverting };

    void connectFailed(ConnectFailure reason, const QString &systemText) override
    {
        m_stage = Stage::Done;
        m_window.m_reports->connectFailed(reason, systemText);
    }

    Next dialogueOutcome(const DialogueEvent &event) override
    {
        switch (event.outcome) {
        case DialogueOutcome::WrongPassword:
        case DialogueOutcome::Disconnected:
            finish();
            showOutcomeBox(m_window.m_boxes, event.outcome, true);
            return Next::Stop;
        case DialogueOutcome::ReadSent:
            m_stage = Stage::Reading;
            received();
            return Next::Continue;
        case DialogueOutcome::BackupRead:
            m_silence.stop();
            if (!writeBackup(event.values))
                return Next::Stop;
            m_window.showPhase(kPhaseSetting);
            m_connection->proceed();
            return Next::Continue;
        case DialogueOutcome::BackupUnusable:
            fail(boxText(RouterMessages::kBackupNotReadText, event.error).toStdString(),
                 RouterMessages::kSetFailedCaption);
            return Next::Stop;
        case DialogueOutcome::ReadBackSent:
            m_stage = Stage::Verifying;
            m_window.showPhase(kPhaseVerifying);
            m_silence.start(m_window.m_readTimeout);
            return Next::Continue;
        case DialogueOutcome::Verified:
            m_silence.stop();
            m_stage = Stage::Committing;
            m_window.showPhase(kPhaseCommitting);
            if (reboots()) {
                // The router closes the session as it restarts.
                succeed();
                return Next::Continue;
            }
            m_committing.start();
            m_quiet.start(kQuietAfterCommit);
            return Next::Continue;
        case DialogueOutcome::RevertSent:
            m_stage = Stage::Reverting;
            m_window.showPhase(kPhaseReverting);
            m_silence.start(m_window.m_readTimeout);
            return Next::Continue;
        case DialogueOutcome::NotVerified:
        case DialogueOutcome::Reverted:
        case DialogueOutcome::RevertFailed:
            notTaken(event);
            return Next::Stop;
        case DialogueOutcome::ScriptSent:
        case DialogueOutcome::ReadDone:
            return Next::Continue;
        }
        return Next::Continue;
    }

    void closedByRouter(bool) override
    {
        if (m_stage == Stage::Done)
            return;
        // The commit went out after every value read back as sent: the router closing now takes nothing back.
        if (m_stage == Stage::Committing) {
            succeed();
            return;
        }
        fail(std::string(RouterMessages::kDisconnectedText), RouterMessages::kDisconnectedCaption,
             MessageBoxes::Icon::Error);
    }

    void greetingTimedOut() override
    {
        fail(noPromptText(m_window.m_edition, RouterMessages::kNoPromptApplyEnd), RouterMessages::kDisconnectedCaption,
             MessageBoxes::Icon::Error);
    }

    void silencePassed()
    {
        std::string_view ending = RouterMessages::kSilentBeforeSetEnd;
        if (m_stage == Stage::Verifying)
            ending = RouterMessages::kSilentVerifyEnd;
        else if (m_stage == Stage::Reverting)
            ending = RouterMessages::kSilentRevertEnd;
        fail(silentText(m_window.m_readTimeout, ending), RouterMessages::kDisconnectedCaption,
             MessageBoxes::Icon::Error);
    }

    // Without a reboot the root session is not left open: it is closed once every byte of the commit was taken and
    // the router has fallen silent, or after the silence limit at the latest.
    void quietPassed()
    {
        if (m_stage != Stage::Committing)
            return;
        const bool taken = m_connection->everythingWritten() && m_connection->unacknowledgedBytes() == 0;
        if (!taken && !m_committing.hasExpired(m_window.m_readTimeout.count())) {
            m_quiet.start(kQuietAfterCommit);
            return;
        }
        m_connection->close();
        succeed();
    }

    bool reboots() const { return endsWithReboot(*m_window.m_script); }

    // The values about to change go to a new file before the first set; without it, nothing is set.
    bool writeBackup(const std::vector<ReadValue> &read)
    {
        const QString directory = backupDirectory();
        std::string error;
        std::optional<std::string> file;
        if (!QDir().mkpath(directory)) {
            error = directory.toStdString();
        } else {
            Backup backup;
            backup.router = parseRouterAddress(m_address.toStdString()).value_or(RouterAddress {});
            backup.edition = m_window.m_edition;
            backup.time = utcTime(std::chrono::system_clock::now());
            for (const ReadValue &value : read)
                backup.values.push_back({ value.key, value.value.value_or(std::string()) });
            std::string detail;
            file = writeBackupFile(directory.toStdString(), backup, error, detail);
            if (!file && !detail.empty())
                error += ": " + detail;
        }
        if (!file) {
            fail(boxText(RouterMessages::kBackupNotWrittenText, error).toStdString(),
                 RouterMessages::kSetFailedCaption);
            return false;
        }
        return true;
    }

    // The box names the first key that did not take, what was sent and what was read, and what became of the values
    // typed back. After a failed revert the event names what still differs from the backup.
    void notTaken(const DialogueEvent &event)
    {
        const std::string first = event.differences.empty() ? std::string() : differenceText(event.differences.front());
        std::string text;
        if (event.outcome == DialogueOutcome::Reverted)
            text = "路由器没有接受 " + first + "，已恢复原值，未提交";
        else if (event.outcome == DialogueOutcome::RevertFailed)
            text = "路由器没有接受设置，恢复原值也未成功：" + revertText(event.differences) + "，未提交";
        else
            text = "路由器没有接受 " + first + "，未提交";
        fail(text, RouterMessages::kSetFailedCaption);
    }

    // "KEY（原值 X，读回 Y）" for the first backed-up value that did not read back.
    static std::string revertText(const std::vector<Difference> &left)
    {
        if (left.empty())
            return std::string();
        const Difference &first = left.front();
        return first.key + "（原值 " + boxValue(first.expected) + "，读回 " + boxValue(first.actual) + "）";
    }

    void succeed()
    {
        finish();
        showOutcomeBox(m_window.m_boxes, DialogueOutcome::ScriptSent, reboots());
    }

    void fail(const std::string &text, std::string_view caption, MessageBoxes::Icon icon = MessageBoxes::Icon::Warning)
    {
        m_connection->close();
        finish();
        m_window.m_boxes.show(text, std::string(caption), icon);
    }

    void finish()
    {
        stopTimers();
        m_stage = Stage::Done;
        m_window.endWork();
    }

    void stopTimers()
    {
        m_silence.stop();
        m_quiet.stop();
    }

    TfrmWan &m_window;
    RouterConnection *m_connection = nullptr;
    QString m_address;
    Stage m_stage = Stage::Done;
    QTimer m_silence;
    QTimer m_quiet;
    QElapsedTimer m_committing;
};

/// One read of the router, on a connection of its own: its dialogue types only the read of the layout keys, and the
/// apply's connection is left as it is. Connects and awaits the greeting as an apply does (the connection's limits);
/// once the read is typed it has the read limit, counted as silence, and it ends at the first of its closing marker,
/// the router's close and that limit, with what was read by then.
class TfrmWan::Reader : public ConnectionListener
{
public:
    /// `address` is the router's as typed; `planned` is the window's apply script of the click, or nothing when the
    /// settings were refused, with `refusal` the warning that says why.
    Reader(TfrmWan &window, QString address, std::optional<CommandScript> planned, std::string refusal, bool randomMacs,
           std::chrono::milliseconds readTimeout)
        : m_window(window)
        , m_address(std::move(address))
        , m_planned(std::move(planned))
        , m_refusal(std::move(refusal))
        , m_randomMacs(randomMacs)
        , m_readTimeout(readTimeout)
        , m_connection(
              window.m_edition, m_nothingToType, [&window] { return window.ePassword->text().toStdString(); }, *this)
    {
        m_connection.readOnly(layoutKeys(), randomRunNumber());
        m_connection.setGreetingTimeout(kGreetingTimeout);
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(readTimeout);
        QObject::connect(&m_deadline, &QTimer::timeout, [this] { end(Ending::Silent); });
        // Every delivery during the read starts its limit afresh: a slow but steady router is read whole.
        QObject::connect(&m_connection, &RouterConnection::received, [this] {
            if (!m_deadline.isActive())
                return;
            m_deadline.start();
            if (const ReadBack *read = m_connection.lastRead())
                m_window.showPhase(readingPhase(*read));
        });
    }

    RouterConnection &connection() { return m_connection; }

    /// Ends the read without a word, as when the window closes.
    void abandon()
    {
        m_ended = true;
        m_deadline.stop();
        m_connection.abandonConnect();
        m_connection.close();
    }

private:
    // How the read ended: the box that says so when nothing was read.
    enum class Ending { Read, Closed, Silent, NoPrompt, WrongPassword };

    void connectFailed(ConnectFailure reason, const QString &systemText) override
    {
        m_ended = true;
        m_window.m_reports->connectFailed(reason, systemText);
    }

    Next dialogueOutcome(const DialogueEvent &event) override
    {
        switch (event.outcome) {
        case DialogueOutcome::WrongPassword:
            end(Ending::WrongPassword);
            return Next::Stop;
        case DialogueOutcome::ReadSent:
            if (m_ended)
                return Next::Continue;
            m_deadline.start();
            if (const ReadBack *read = m_connection.lastRead())
                m_window.showPhase(readingPhase(*read));
            return Next::Continue;
        case DialogueOutcome::ReadDone:
            end(Ending::Read, event.values);
            return Next::Stop;
        case DialogueOutcome::Disconnected:
            end(Ending::Closed);
            return Next::Stop;
        default:
            return Next::Continue;
        }
    }

    void closedByRouter(bool) override { end(Ending::Closed); }
    void greetingTimedOut() override { end(Ending::NoPrompt); }

    // Ends the session before the read has ended, with what it read by then.
    void end(Ending ending)
    {
        const ReadBack *read = m_connection.lastRead();
        end(ending, read ? read->values() : std::vector<ReadValue>());
    }

    // Ends the session and shows what was read; when nothing was, the box that says why (the connection was made,
    // so the address is not blamed). After a wrong password its own box says it all.
    void end(Ending ending, const std::vector<ReadValue> &values)
    {
        if (std::exchange(m_ended, true))
            return;
        m_deadline.stop();
        m_connection.close();
        m_window.endWork();
        if (ending == Ending::WrongPassword) {
            m_window.m_reports->dialogueOutcome({ DialogueOutcome::WrongPassword });
            return;
        }
        if (std::none_of(values.begin(), values.end(), [](const ReadValue &read) { return read.value.has_value(); })) {
            std::string text(RouterMessages::kReadDisconnectedText);
            if (ending == Ending::Silent)
                text = silentText(m_readTimeout, RouterMessages::kSilentReadEnd);
            else if (ending == Ending::NoPrompt)
                text = noPromptText(m_window.m_edition, RouterMessages::kNoPromptReadEnd);
            m_window.m_boxes.show(text, std::string(RouterMessages::kDisconnectedCaption), MessageBoxes::Icon::Error);
            return;
        }
        ReadReport report { m_address.toStdString(), values, std::nullopt };
        if (m_planned)
            report.plan = planChanges(finalValues(m_planned->sets), values, m_randomMacs);
        else
            m_window.m_boxes.show(m_refusal, kWarningCaption, MessageBoxes::Icon::Warning);
        TfrmRead viewer(QString::fromStdString(readReportText(report)), &m_window);
        viewer.exec();
    }

    TfrmWan &m_window;
    const QString m_address;
    const std::optional<CommandScript> m_planned;
    const std::string m_refusal;
    const bool m_randomMacs;
    const std::chrono::milliseconds m_readTimeout;
    const CommandScript m_nothingToType; // a read types no script
    RouterConnection m_connection;
    QTimer m_deadline;
    bool m_ended = false;
};

TfrmWan::TfrmWan(Edition edition, QWidget *parent)
    : TfrmWan(edition, std::make_unique<QtMessageBoxes>(this), nullptr, parent)
{
}

TfrmWan::TfrmWan(Edition edition, MessageBoxes &boxes, QWidget *parent)
    : TfrmWan(edition, nullptr, &boxes, parent)
{
}

TfrmWan::TfrmWan(Edition edition, std::unique_ptr<MessageBoxes> ownBoxes, MessageBoxes *boxes, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , m_edition(edition)
    , m_ownBoxes(std::move(ownBoxes))
    , m_boxes(boxes ? *boxes : *m_ownBoxes)
{
    setObjectName(QStringLiteral("frmWan"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(designFont());
    createControls();
    wireEvents();
    FormCreate();
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmWan::~TfrmWan()
{
    FormDestroy();
}

void TfrmWan::createControls()
{
    const bool edition18 = m_edition == Edition::V1_8;
    Label4 = edition18 ? place(colouredLabel(kNotice18, this, Qt::red), "Label4", 12, 12, 378, 12)
                       : place(colouredLabel(kNotice16, this, Qt::red), "Label4", 52, 12, 300, 12);
    eIp = labelledEdit(this, "eIp", QStringLiteral("路由器管理地址："), QStringLiteral("192.168.1.1"), 120, 32, 141,
                       20);
    ePassword = labelledEdit(this, "ePassword", QStringLiteral("密码："), QStringLiteral(PORTLOOM_DEFAULT_PASSWORD),
                             312, 34, 69, 20);
    ePassword->setEchoMode(QLineEdit::Password);
    auto *starMask = new StarMaskStyle;
    starMask->setParent(ePassword);
    ePassword->setStyle(starMask);

    GroupBox1 = place(new QGroupBox(QStringLiteral("VLAN信息设置"), this), "GroupBox1", 24, 60, 357, 105);
    cb1 = place(new QCheckBox(kVlanRowCaption, GroupBox1), "cb1", 12, 25, 295, 17);
    NIC1 = place(chooseOnlyList(GroupBox1), "NIC1", 32, 24, 57, 20);
    eId1 = place(new SpinEdit(1, 4096, 1, GroupBox1), "eId1", 148, 24, 50, 20);
    eNum1 = place(new SpinEdit(1, 64, 24, GroupBox1), "eNum1", 248, 24, 50, 20);
    cbb1 = place(new QCheckBox(QStringLiteral("VLAN1"), GroupBox1), "cbb1", 300, 24, 50, 17);
    cb2 = place(new QCheckBox(kVlanRowCaption, GroupBox1), "cb2", 12, 48, 295, 17);
    NIC2 = place(chooseOnlyList(GroupBox1), "NIC2", 32, 47, 57, 20);
    eId2 = place(new SpinEdit(1, 4096, 1, GroupBox1), "eId2", 148, 47, 50, 20);
    eNum2 = place(new SpinEdit(1, 64, 1, GroupBox1), "eNum2", 248, 47, 50, 20);
    cbb2 = place(new QCheckBox(QStringLiteral("VLAN1"), GroupBox1), "cbb2", 300, 48, 50, 17);
    cb3 = place(new QCheckBox(kVlanRowCaption, GroupBox1), "cb3", 12, 72, 295, 17);
    NIC3 = place(chooseOnlyList(GroupBox1), "NIC3", 32, 71, 57, 20);
    eId3 = place(new SpinEdit(1, 4096, 1, GroupBox1), "eId3", 148, 71, 50, 20);
    eNum3 = place(new SpinEdit(1, 64, 1, GroupBox1), "eNum3", 248, 71, 50, 20);
    cbb3 = place(new QCheckBox(QStringLiteral("VLAN1"), GroupBox1), "cbb3", 300, 72, 50, 17);
    const TWanSettings start;
    for (int row = 0; row < kVlanRows; ++row) {
        QComboBox *adapter = vlanRows()[row].adapter;
        for (int n = 1; n <= 8; ++n)
            adapter->addItem(QStringLiteral("网卡%1").arg(n));
        adapter->setCurrentIndex(listIndexOfEth(start.vlan[row].eth));
        enableVlanRow(row);
    }

    GroupBox2 = place(new QGroupBox(QStringLiteral("多余网卡混合组WAN设置"), this), "GroupBox2", 24, 172, 357, 153);
    Label1 = place(colouredLabel(QStringLiteral("注:网卡0为内网"), GroupBox2, Qt::blue), "Label1", 256, 28, 84, 12);
    Label2 = place(colouredLabel(QStringLiteral("网卡全部放后面"), GroupBox2, Qt::red), "Label2", 256, 52, 84, 12);
    C1 = place(new QCheckBox(kMixedRowCaption, GroupBox2), "C1", 12, 24, 133, 17);
    C2 = place(new QCheckBox(kMixedRowCaption, GroupBox2), "C2", 12, 50, 133, 17);
    C3 = place(new QCheckBox(kMixedRowCaption, GroupBox2), "C3", 12, 76, 133, 17);
    C4 = place(new QCheckBox(kMixedRowCaption, GroupBox2), "C4", 12, 98, 133, 17);
    C5 = place(new QCheckBox(kMixedRowCaption, GroupBox2), "C5", 12, 120, 133, 17);
    CC1 = place(chooseOnlyList(GroupBox2), "CC1", 28, 24, 62, 20);
    CC2 = place(chooseOnlyList(GroupBox2), "CC2", 28, 48, 62, 20);
    CC3 = place(chooseOnlyList(GroupBox2), "CC3", 28, 72, 62, 20);
    CC4 = place(chooseOnlyList(GroupBox2), "CC4", 28, 96, 62, 20);
    CC5 = place(chooseOnlyList(GroupBox2), "CC5", 28, 120, 62, 20);
    CCC1 = place(chooseOnlyList(GroupBox2), "CCC1", 148, 24, 101, 20);
    CCC2 = place(chooseOnlyList(GroupBox2), "CCC2", 148, 52, 101, 20);
    CCC3 = place(chooseOnlyList(GroupBox2), "CCC3", 148, 76, 101, 20);
    CCC4 = place(chooseOnlyList(GroupBox2), "CCC4", 148, 100, 101, 20);
    CCC5 = place(chooseOnlyList(GroupBox2), "CCC5", 148, 124, 101, 20);
    for (int row = 0; row < kMixedRows; ++row)
        enableMixedRow(row);
    // Below the two notes; made after the mixed rows, so the tab order reaches it after them.
    bbRead = place(new QPushButton(QStringLiteral("读取设置"), GroupBox2), "bbRead", 256, 96, 84, 25);

    pConfig = place(new QWidget(this), "pConfig", 0, kClientHeight - 55, kClientWidth, 55);
    bbHelp = place(new QPushButton(QStringLiteral("系统帮助"), pConfig), "bbHelp", 24, 6, 75, 25);
    bbDefault = place(new QPushButton(QStringLiteral("恢复默认"), pConfig), "bbDefault", 106, 6, 75, 25);
    cbMAC = place(new QCheckBox(QStringLiteral("随机MAC"), pConfig), "cbMAC", 184, 10, 69, 17);
    cbMAC->setChecked(true);
    cbReboot = place(new QCheckBox(QStringLiteral("重启"), pConfig), "cbReboot", 252, 10, 49, 17);
    cbReboot->setChecked(true);
    bbOk = place(new QPushButton(QStringLiteral("立即设置"), pConfig), "bbOk", 304, 6, 75, 25);
    Label3 = place(new QLabel(kCredit, pConfig), "Label3", 24, 35, 342, 12);
}

void TfrmWan::wireEvents()
{
    connect(cb1, &QCheckBox::toggled, this, &TfrmWan::cb1Click);
    connect(cb2, &QCheckBox::toggled, this, &TfrmWan::cb2Click);
    connect(cb3, &QCheckBox::toggled, this, &TfrmWan::cb3Click);
    connect(C1, &QCheckBox::toggled, this, &TfrmWan::C1Click);
    connect(C2, &QCheckBox::toggled, this, &TfrmWan::C2Click);
    connect(C3, &QCheckBox::toggled, this, &TfrmWan::C3Click);
    connect(C4, &QCheckBox::toggled, this, &TfrmWan::C4Click);
    connect(C5, &QCheckBox::toggled, this, &TfrmWan::C5Click);
    for (QCheckBox *vlan1 : { cbb1, cbb2, cbb3 })
        connect(vlan1, &QCheckBox::toggled, this, &TfrmWan::cbb1Click);
    connect(bbOk, &QPushButton::clicked, this, &TfrmWan::bbOkClick);
    connect(bbDefault, &QPushButton::clicked, this, &TfrmWan::bbDefaultClick);
    connect(bbHelp, &QPushButton::clicked, this, &TfrmWan::bbHelpClick);
    connect(bbRead, &QPushButton::clicked, this, &TfrmWan::bbReadClick);
    Label3->installEventFilter(this);
    for (QPushButton *button : { bbRead, bbHelp, bbDefault, bbOk })
        button->installEventFilter(this);
    SelectAllOnFocus::install(eIp);
    SelectAllOnFocus::install(ePassword);
}

void TfrmWan::FormCreate()
{
    setWindowTitle(m_edition == Edition::V1_8 ? QStringLiteral("Portloom 1.8") : QStringLiteral("Portloom 1.6"));
    InitNic();
    m_script = std::make_unique<CommandScript>();
    m_reports = std::make_unique<ConnectionReports>(m_boxes, m_script.get(), [this] { endWork(); });
    m_apply = std::make_unique<Apply>(*this);
    m_tnGate = std::make_unique<RouterConnection>(
        m_edition, *m_script, [this] { return ePassword->text().toStdString(); }, *m_apply);
    m_tnGate->setGreetingTimeout(kGreetingTimeout);
    m_tnGate->setPublicAddressCheck(
        [this](const QString &typed, const QHostAddress &) { return confirmPublicAddress(typed); });
    connect(m_tnGate.get(), &RouterConnection::connectFinished, this, &TfrmWan::connectFinished);
    connect(m_tnGate.get(), &RouterConnection::received, this, [this] { m_apply->received(); });
    cb1->setChecked(true);
}

void TfrmWan::FormDestroy()
{
    // The connections read the list and the password field when the router's prompts arrive, so they go first.
    m_reader.reset();
    m_tnGate.reset();
    m_apply.reset();
    m_reports.reset();
    m_script.reset();
    m_working = false;
    setBusy(false);
    setInputBlocked(false);
}

void TfrmWan::InitNic()
{
    QStringList adapters;
    for (int n = 1; n <= 15; ++n)
        adapters << QStringLiteral("网卡%1").arg(n);
    QStringList wans;
    for (int w = 1; w <= 64; ++w)
        wans << QStringLiteral("广域网%1").arg(w);
    const TWanSettings start;
    for (int row = 0; row < kMixedRows; ++row) {
        const MixedRowControls controls = mixedRows()[row];
        controls.adapter->addItems(adapters);
        controls.adapter->setCurrentIndex(listIndexOfEth(start.mixed[row].eth));
        controls.wan->addItems(wans);
        controls.wan->setCurrentIndex(start.mixed[row].wanSlot);
    }
}

std::array<TfrmWan::VlanRowControls, kVlanRows> TfrmWan::vlanRows() const
{
    return { { { cb1, NIC1, eId1, eNum1, cbb1 }, { cb2, NIC2, eId2, eNum2, cbb2 }, { cb3, NIC3, eId3, eNum3, cbb3 } } };
}

std::array<TfrmWan::MixedRowControls, kMixedRows> TfrmWan::mixedRows() const
{
    return { { { C1, CC1, CCC1 }, { C2, CC2, CCC2 }, { C3, CC3, CCC3 }, { C4, CC4, CCC4 }, { C5, CC5, CCC5 } } };
}

// A row's controls take input only while its check box is ticked.
void TfrmWan::enableVlanRow(int row)
{
    const VlanRowControls controls = vlanRows()[row];
    const bool enabled = controls.enabled->isChecked();
    controls.adapter->setEnabled(enabled);
    controls.firstId->setEnabled(enabled);
    controls.count->setEnabled(enabled);
    controls.vlan1->setEnabled(enabled);
}

void TfrmWan::enableMixedRow(int row)
{
    const MixedRowControls controls = mixedRows()[row];
    controls.adapter->setEnabled(controls.enabled->isChecked());
    controls.wan->setEnabled(controls.enabled->isChecked());
}

void TfrmWan::cb1Click()
{
    enableVlanRow(0);
}

void TfrmWan::cb2Click()
{
    enableVlanRow(1);
}

void TfrmWan::cb3Click()
{
    enableVlanRow(2);
}

void TfrmWan::C1Click()
{
    enableMixedRow(0);
}

void TfrmWan::C2Click()
{
    enableMixedRow(1);
}

void TfrmWan::C3Click()
{
    enableMixedRow(2);
}

void TfrmWan::C4Click()
{
    enableMixedRow(3);
}

void TfrmWan::C5Click()
{
    enableMixedRow(4);
}

void TfrmWan::cbb1Click()
{
    // Shared by the three VLAN1 boxes. Unticking after "No" comes back here once more and then asks nothing.
    auto *box = qobject_cast<QCheckBox *>(sender());
    if (!box || !box->isChecked())
        return;
    if (!m_boxes.ask(kVlan1Question, kVlan1Caption, false))
        box->setChecked(false);
}

TWanSettings TfrmWan::settings() const
{
    TWanSettings s;
    for (int row = 0; row < kVlanRows; ++row) {
        const VlanRowControls controls = vlanRows()[row];
        s.vlan[row] = { controls.enabled->isChecked(), ethOfListIndex(controls.adapter->currentIndex()),
                        controls.firstId->value(), controls.count->value(), controls.vlan1->isChecked() };
    }
    for (int row = 0; row < kMixedRows; ++row) {
        const MixedRowControls controls = mixedRows()[row];
        s.mixed[row] = { controls.enabled->isChecked(), ethOfListIndex(controls.adapter->currentIndex()),
                         controls.wan->currentIndex() };
    }
    s.randomMac = cbMAC->isChecked();
    s.reboot = cbReboot->isChecked();
    return s;
}

namespace {

// The warning for settings the apply refuses: more than 64 WANs, or a VLAN row whose IDs pass the last VLAN ID; empty
// when `script` holds the apply script of `now`.
std::string refusalOf(const TWanSettings &now, CommandScript &script)
{
    const BuildResult result = BuildApplyScript(now, script);
    if (!result.accepted)
        return tooManyWansText(result.total);
    if (const std::optional<int> row = vlanRowPastLastId(now))
        return vlanIdsTooHighText(now, *row);
    return {};
}

} // namespace

void TfrmWan::bbOkClick()
{
    if (m_working)
        return;
    // Built aside: a refused apply leaves slCmd and sCode as they were.
    CommandScript built;
    if (const std::string refusal = refusalOf(settings(), built); !refusal.empty()) {
        m_boxes.show(refusal, kWarningCaption, MessageBoxes::Icon::Warning);
        return;
    }
    *m_script = std::move(built);
    applyScript();
}

void TfrmWan::bbDefaultClick()
{
    if (m_working || !m_boxes.ask(kRestoreQuestion, kRestoreCaption, true))
        return;
    BuildDefaultScript(cbReboot->isChecked(), *m_script);
    applyScript();
}

void TfrmWan::applyScript()
{
    m_apply->start(*m_tnGate, eIp->text().trimmed());
    connectRouter(*m_tnGate);
}

void TfrmWan::bbHelpClick()
{
    m_boxes.show(kHelpText, kHelpCaption, MessageBoxes::Icon::Information);
}

void TfrmWan::bbReadClick()
{
    if (m_working)
        return;
    // The apply script is built aside, from the settings of the click: a read changes neither slCmd nor sCode.
    std::optional<CommandScript> planned(std::in_place);
    const TWanSettings now = settings();
    std::string refusal = refusalOf(now, *planned);
    if (!refusal.empty())
        planned.reset();
    m_reader.reset();
    m_reader = std::make_unique<Reader>(*this, eIp->text().trimmed(), std::move(planned), std::move(refusal),
                                        now.randomMac, m_readTimeout);
    RouterConnection &connection = m_reader->connection();
    connection.setPublicAddressCheck(
        [this](const QString &typed, const QHostAddress &) { return confirmPublicAddress(typed); });
    connect(&connection, &RouterConnection::connectFinished, this, &TfrmWan::connectFinished);
    if (m_readSetup)
        m_readSetup(connection);
    connectRouter(connection);
}

void TfrmWan::Label3DblClick()
{
    TfrmCode viewer(QString::fromStdString(m_script->sCode), this);
    viewer.exec();
}

bool TfrmWan::isConnecting() const
{
    return (m_tnGate && m_tnGate->isConnecting()) || (m_reader && m_reader->connection().isConnecting());
}

void TfrmWan::connectRouter(RouterConnection &connection)
{
    // A pasted password can bring a line break along, unseen behind the stars: typed at the password prompt, what
    // follows it would run at the root shell.
    if (!whyNotTypable(ePassword->text().toStdString()).empty()) {
        m_boxes.show(std::string(RouterMessages::kControlPasswordText),
                     std::string(RouterMessages::kWrongPasswordCaption), MessageBoxes::Icon::Error);
        return;
    }
    // The window waits for the attempt to end; a failure has been shown by then.
    startWork();
    setInputBlocked(true);
    connection.ConnectRouter(eIp->text());
}

void TfrmWan::connectFinished(bool ok)
{
    setInputBlocked(false);
    if (!ok) {
        // A failure has had its box; a declined or abandoned attempt needs none.
        endWork();
        return;
    }
    showPhase(kPhaseLoggingIn);
}

QString TfrmWan::backupDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/backups");
}

// Every setting and the buttons that start an operation; the help stays open.
QList<QWidget *> TfrmWan::lockedWhileBusy() const
{
    return { eIp, ePassword, GroupBox1, GroupBox2, bbDefault, cbMAC, cbReboot, bbOk };
}

void TfrmWan::startWork()
{
    m_working = true;
    for (QWidget *widget : lockedWhileBusy())
        widget->setEnabled(false);
    setBusy(true);
    showPhase(kPhaseConnecting);
}

void TfrmWan::showPhase(const QString &phase)
{
    if (m_working)
        Label3->setText(phase);
}

void TfrmWan::endWork()
{
    if (!std::exchange(m_working, false))
        return;
    // A row's own controls stay as their tick box left them: enabling the group gives back only what it took.
    for (QWidget *widget : lockedWhileBusy())
        widget->setEnabled(true);
    setBusy(false);
    setInputBlocked(false);
    Label3->setText(kCredit);
}

bool TfrmWan::confirmPublicAddress(const QString &typed)
{
    if (m_confirmedAddresses.contains(typed))
        return true;
    // The question is the operator's turn: no busy cursor over it.
    setBusy(false);
    // The blanks around the address are no use where it stands on lines of its own.
    const QString question = kClearTextQuestion.arg(wrappedAddress(typed))
                                 .replace(QStringLiteral(" \n"), QStringLiteral("\n"))
                                 .replace(QStringLiteral("\n "), QStringLiteral("\n"));
    if (!m_boxes.ask(question.toStdString(), kClearTextCaption, false))
        return false;
    m_confirmedAddresses.insert(typed);
    // The window may have given the attempt up while the question was open.
    setBusy(m_working);
    return true;
}

void TfrmWan::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TfrmWan::closeEvent(QCloseEvent *event)
{
    // A connect still under way is given up with the window: nothing may pop up for a window that is gone.
    if (m_apply)
        m_apply->abandon();
    if (m_tnGate && m_tnGate->isConnecting())
        m_tnGate->abandonConnect();
    if (m_reader)
        m_reader->abandon();
    endWork();
    QWidget::closeEvent(event);
}

void TfrmWan::setInputBlocked(bool blocked)
{
    if (blocked == m_inputBlocked)
        return;
    m_inputBlocked = blocked;
    // An application-wide filter, so that input to any control of this window is swallowed while it stays painted.
    if (blocked)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool TfrmWan::eventFilter(QObject *watched, QEvent *event)
{
    if (m_inputBlocked) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd: {
            const auto *widget = qobject_cast<const QWidget *>(watched);
            if (widget && widget->window() == this)
                return true;
            break;
        }
        default:
            break;
        }
    }
    // Enter on a focused button presses it, as Space does.
    if (event->type() == QEvent::KeyPress) {
        auto *button = qobject_cast<QPushButton *>(watched);
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (button && button->isEnabled() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (!key->isAutoRepeat())
                button->click();
            return true;
        }
    }
    if (watched == Label3 && event->type() == QEvent::MouseButtonDblClick) {
        // While busy the line shows the phase, and the script it would show may be the one being typed.
        if (!m_working)
            Label3DblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
