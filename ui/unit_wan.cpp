#include "unit_wan.h"

#include "ConnectionReports.h"
#include "LayoutKeys.h"
#include "PlanChanges.h"
#include "QtMessageBoxes.h"
#include "ReadReport.h"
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
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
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
const std::string kHelpText = "Portloom帮助\n"
                              "\n"
                              "1、本版增加对多个网卡同时为多个交换机扩展WAN口的功能\n"
                              "2、本版同时可以兼容两个网卡，多台交换机的交换机的扩展\n"
                              "3、本版增加特殊VLAN1模式交换机的应用扩展\n"
                              "4、需要了解更多的WAYOS专业知识，请访问Portloom 博客 https://portloom.example.org/blog\n"
                              "\n"
                              "如果您有什么疑问，可以portloom-support@example.org联系，获取与您交换机一致的对接方式";
const std::string kHelpCaption = "帮助";
const std::string kWarningCaption = "警告";
const QString kClearTextQuestion
    = QStringLiteral("路由器地址 %1 不在局域网内：telnet 会以明文传送 root 密码。确定要连接吗？");
const std::string kClearTextCaption = "安全提示";
// A host name has no spaces to wrap at: longer ones are cut into lines of this many characters.
constexpr int kAddressLine = 40;

// The design font where the system has it, otherwise a CJK font that renders the same texts.
QFont designFont()
{
    const QStringList available = QFontDatabase::families();
    QFont font;
    for (const QString &family :
         { QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei Mono") }) {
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

} // namespace

/// One read of the router, on a connection of its own: its dialogue types only the read of the layout keys, and the
/// apply's connection is left as it is. Connects and awaits the greeting as an apply does (the connection's limits);
/// once the read is typed it has the read limit, and it ends at the first of its closing marker, the router's close
/// and that limit, with what was read by then.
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
        , m_connection(
              window.m_edition, m_nothingToType, [&window] { return window.ePassword->text().toStdString(); }, *this)
    {
        m_connection.readOnly(layoutKeys(), randomRunNumber());
        m_connection.setGreetingTimeout(kGreetingTimeout);
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(readTimeout);
        QObject::connect(&m_deadline, &QTimer::timeout, [this] { end(); });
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
    void connectFailed(ConnectFailure reason, const QString &systemText) override
    {
        m_ended = true;
        m_window.m_reports->connectFailed(reason, systemText);
    }

    Next dialogueOutcome(const DialogueEvent &event) override
    {
        switch (event.outcome) {
        case DialogueOutcome::WrongPassword:
            // The connection is closed: the box says it all, and the read ends with it.
            m_wrongPassword = true;
            m_window.m_reports->dialogueOutcome(event);
            end();
            return Next::Stop;
        case DialogueOutcome::ReadSent:
            if (!m_ended)
                m_deadline.start();
            return Next::Continue;
        case DialogueOutcome::ReadDone:
            end(event.values);
            return Next::Stop;
        case DialogueOutcome::Disconnected:
            end();
            return Next::Stop;
        default:
            return Next::Continue;
        }
    }

    void closedByRouter(bool) override { end(); }
    void greetingTimedOut() override { end(); }

    // Ends the session before the read has ended, with what it read by then.
    void end()
    {
        const ReadBack *read = m_connection.lastRead();
        end(read ? read->values() : std::vector<ReadValue>());
    }

    // Ends the session and shows what was read, or the connection error when nothing was; after a wrong password,
    // whose box has said it all, nothing more.
    void end(const std::vector<ReadValue> &values)
    {
        if (std::exchange(m_ended, true))
            return;
        m_deadline.stop();
        m_connection.close();
        m_window.setBusy(false);
        if (std::none_of(values.begin(), values.end(), [](const ReadValue &read) { return read.value.has_value(); })) {
            if (!m_wrongPassword)
                m_window.m_reports->connectFailed(ConnectFailure::Other, QString());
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
    const CommandScript m_nothingToType; // a read types no script
    RouterConnection m_connection;
    QTimer m_deadline;
    bool m_ended = false;
    bool m_wrongPassword = false;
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
    m_reports = std::make_unique<ConnectionReports>(m_boxes, m_script.get(), [this] { setBusy(false); });
    m_tnGate = std::make_unique<RouterConnection>(
        m_edition, *m_script, [this] { return ePassword->text().toStdString(); }, *m_reports);
    m_tnGate->setGreetingTimeout(kGreetingTimeout);
    m_tnGate->setPublicAddressCheck(
        [this](const QString &typed, const QHostAddress &) { return confirmPublicAddress(typed); });
    connect(m_tnGate.get(), &RouterConnection::connectFinished, this, [this] {
        setBusy(false);
        setInputBlocked(false);
    });
    cb1->setChecked(true);
}

void TfrmWan::FormDestroy()
{
    // The connections read the list and the password field when the router's prompts arrive, so they go first.
    m_reader.reset();
    m_tnGate.reset();
    m_reports.reset();
    m_script.reset();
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
    // Built aside: a refused apply leaves slCmd and sCode as they were.
    CommandScript built;
    if (const std::string refusal = refusalOf(settings(), built); !refusal.empty()) {
        m_boxes.show(refusal, kWarningCaption, MessageBoxes::Icon::Warning);
        return;
    }
    *m_script = std::move(built);
    connectRouter(*m_tnGate);
}

void TfrmWan::bbDefaultClick()
{
    if (!m_boxes.ask(kRestoreQuestion, kRestoreCaption, true))
        return;
    BuildDefaultScript(cbReboot->isChecked(), *m_script);
    connectRouter(*m_tnGate);
}

void TfrmWan::bbHelpClick()
{
    m_boxes.show(kHelpText, kHelpCaption, MessageBoxes::Icon::Information);
}

void TfrmWan::bbReadClick()
{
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
    connect(&connection, &RouterConnection::connectFinished, this, [this] {
        setBusy(false);
        setInputBlocked(false);
    });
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
    connection.ConnectRouter(eIp->text());
    if (connection.isConnecting()) {
        setInputBlocked(true);
        setBusy(true);
    }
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
    setBusy(isConnecting());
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
    if (m_tnGate && m_tnGate->isConnecting())
        m_tnGate->abandonConnect();
    if (m_reader)
        m_reader->abandon();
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
        Label3DblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
