#include "unit_wan.h"

#include "OutcomeBoxes.h"
#include "PlanChanges.h"
#include "QtMessageBoxes.h"
#include "ReadReport.h"
#include "RouterAddress.h"
#include "RouterSession.h"
#include "SelectAllOnFocus.h"
#include "SpinEdit.h"
#include "TypedValues.h"
#include "WindowTexts.h"
#include "unit_Code.h"
#include "unit_Read.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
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
#include <QTime>
#include <cstdio>
#include <optional>

#ifndef PORTLOOM_DEFAULT_PASSWORD
#error "PORTLOOM_DEFAULT_PASSWORD must be set by the build"
#endif

namespace {

constexpr int kClientWidth = 405;
constexpr int kClientHeight = 384;
constexpr int kFontPixels = 12;

using namespace WindowTexts;

// A window text as Qt takes it.
QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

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

std::string noPromptText(Edition edition, std::string_view ending)
{
    return std::string(kNoPromptText) + std::string(edition == Edition::V1_8 ? kShellMarkers18 : kShellMarkers16)
        + std::string(ending);
}

std::string silentText(std::chrono::milliseconds limit, std::string_view ending)
{
    return filled(kSilentText, { std::to_string(secondsRoundedUp(limit)) }) + std::string(ending);
}

// A value as a box shows it, escaped as the viewer shows values; an empty value and a missing answer are named.
std::string boxValue(const std::optional<std::string> &value)
{
    if (!value)
        return std::string(kNoAnswerValue);
    return value->empty() ? std::string(kEmptyValue) : shownValue(*value);
}

// One of the texts for a value that did not take, filled with the first difference: its key, what was expected
// (sent, or backed up) and what was read back.
std::string differenceText(std::string_view text, const std::vector<Difference> &differences)
{
    const Difference first = differences.empty() ? Difference {} : differences.front();
    return filled(text, { first.key, boxValue(first.expected), boxValue(first.actual) });
}

std::size_t answered(const ReadBack &reading)
{
    const std::vector<ReadValue> values = reading.values();
    return std::size_t(
        std::count_if(values.begin(), values.end(), [](const ReadValue &read) { return read.value.has_value(); }));
}

QString readingPhase(const ReadBack &reading)
{
    return qtext(filled(kPhaseReading, { std::to_string(answered(reading)), std::to_string(reading.values().size()) }));
}

} // namespace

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
    Label4 = edition18 ? place(colouredLabel(qtext(kNotice18), this, Qt::red), "Label4", 12, 12, 378, 12)
                       : place(colouredLabel(qtext(kNotice16), this, Qt::red), "Label4", 52, 12, 300, 12);
    eIp = labelledEdit(this, "eIp", qtext(kAddressLabel), QStringLiteral("192.168.1.1"), 120, 32, 141, 20);
    ePassword = labelledEdit(this, "ePassword", qtext(kPasswordLabel), QStringLiteral(PORTLOOM_DEFAULT_PASSWORD), 312,
                             34, 69, 20);
    ePassword->setEchoMode(QLineEdit::Password);
    auto *starMask = new StarMaskStyle;
    starMask->setParent(ePassword);
    ePassword->setStyle(starMask);

    GroupBox1 = place(new QGroupBox(qtext(kVlanGroup), this), "GroupBox1", 24, 60, 357, 105);
    cb1 = place(new QCheckBox(qtext(kVlanRowCaption), GroupBox1), "cb1", 12, 25, 295, 17);
    NIC1 = place(chooseOnlyList(GroupBox1), "NIC1", 32, 24, 57, 20);
    eId1 = place(new SpinEdit(1, 4096, 1, GroupBox1), "eId1", 148, 24, 50, 20);
    eNum1 = place(new SpinEdit(1, 64, 24, GroupBox1), "eNum1", 248, 24, 50, 20);
    cbb1 = place(new QCheckBox(qtext(kVlan1Box), GroupBox1), "cbb1", 300, 24, 50, 17);
    cb2 = place(new QCheckBox(qtext(kVlanRowCaption), GroupBox1), "cb2", 12, 48, 295, 17);
    NIC2 = place(chooseOnlyList(GroupBox1), "NIC2", 32, 47, 57, 20);
    eId2 = place(new SpinEdit(1, 4096, 1, GroupBox1), "eId2", 148, 47, 50, 20);
    eNum2 = place(new SpinEdit(1, 64, 1, GroupBox1), "eNum2", 248, 47, 50, 20);
    cbb2 = place(new QCheckBox(qtext(kVlan1Box), GroupBox1), "cbb2", 300, 48, 50, 17);
    cb3 = place(new QCheckBox(qtext(kVlanRowCaption), GroupBox1), "cb3", 12, 72, 295, 17);
    NIC3 = place(chooseOnlyList(GroupBox1), "NIC3", 32, 71, 57, 20);
    eId3 = place(new SpinEdit(1, 4096, 1, GroupBox1), "eId3", 148, 71, 50, 20);
    eNum3 = place(new SpinEdit(1, 64, 1, GroupBox1), "eNum3", 248, 71, 50, 20);
    cbb3 = place(new QCheckBox(qtext(kVlan1Box), GroupBox1), "cbb3", 300, 72, 50, 17);
    const TWanSettings start;
    for (int row = 0; row < kVlanRows; ++row) {
        QComboBox *adapter = vlanRows()[row].adapter;
        for (int n = 1; n <= 8; ++n)
            adapter->addItem(qtext(kAdapterItem).arg(n));
        adapter->setCurrentIndex(listIndexOfEth(start.vlan[row].eth));
        enableVlanRow(row);
    }

    GroupBox2 = place(new QGroupBox(qtext(kMixedGroup), this), "GroupBox2", 24, 172, 357, 153);
    Label1 = place(colouredLabel(qtext(kLanNote), GroupBox2, Qt::blue), "Label1", 256, 28, 84, 12);
    Label2 = place(colouredLabel(qtext(kOrderNote), GroupBox2, Qt::red), "Label2", 256, 52, 84, 12);
    C1 = place(new QCheckBox(qtext(kMixedRowCaption), GroupBox2), "C1", 12, 24, 133, 17);
    C2 = place(new QCheckBox(qtext(kMixedRowCaption), GroupBox2), "C2", 12, 50, 133, 17);
    C3 = place(new QCheckBox(qtext(kMixedRowCaption), GroupBox2), "C3", 12, 76, 133, 17);
    C4 = place(new QCheckBox(qtext(kMixedRowCaption), GroupBox2), "C4", 12, 98, 133, 17);
    C5 = place(new QCheckBox(qtext(kMixedRowCaption), GroupBox2), "C5", 12, 120, 133, 17);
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
    bbRead = place(new QPushButton(qtext(kReadButton), GroupBox2), "bbRead", 256, 96, 84, 25);

    pConfig = place(new QWidget(this), "pConfig", 0, kClientHeight - 55, kClientWidth, 55);
    bbHelp = place(new QPushButton(qtext(kHelpButton), pConfig), "bbHelp", 24, 6, 75, 25);
    bbDefault = place(new QPushButton(qtext(kDefaultButton), pConfig), "bbDefault", 106, 6, 75, 25);
    cbMAC = place(new QCheckBox(qtext(kRandomMacBox), pConfig), "cbMAC", 184, 10, 69, 17);
    cbMAC->setChecked(true);
    cbReboot = place(new QCheckBox(qtext(kRebootBox), pConfig), "cbReboot", 252, 10, 49, 17);
    cbReboot->setChecked(true);
    bbOk = place(new QPushButton(qtext(kApplyButton), pConfig), "bbOk", 304, 6, 75, 25);
    Label3 = place(new QLabel(qtext(kCredit), pConfig), "Label3", 24, 35, 342, 12);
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
    setWindowTitle(qtext(m_edition == Edition::V1_8 ? kTitle18 : kTitle16));
    InitNic();
    m_script = std::make_unique<CommandScript>();
    cb1->setChecked(true);
}

void TfrmWan::FormDestroy()
{
    // A session reads the password field when the router's prompt arrives, so it goes first.
    if (m_session)
        m_session->abandon();
    m_session.reset();
    m_script.reset();
    m_working = false;
    setBusy(false);
    setInputBlocked(false);
}

void TfrmWan::InitNic()
{
    QStringList adapters;
    for (int n = 1; n <= 15; ++n)
        adapters << qtext(kAdapterItem).arg(n);
    QStringList wans;
    for (int w = 1; w <= 64; ++w)
        wans << qtext(kWanItem).arg(w);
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
    if (!m_boxes.ask(std::string(kVlan1Question), std::string(kVlan1Caption), false))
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
    if (const std::optional<SettingsRefusal> refusal = checkSettings(now))
        return refusalText(*refusal, now);
    BuildApplyScript(now, script);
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
        m_boxes.show(refusal, std::string(kWarningCaption), MessageBoxes::Icon::Warning);
        return;
    }
    *m_script = std::move(built);
    applyScript();
}

void TfrmWan::bbDefaultClick()
{
    if (m_working || !m_boxes.ask(std::string(kRestoreQuestion), std::string(kRestoreCaption), true))
        return;
    BuildDefaultScript(cbReboot->isChecked(), *m_script);
    applyScript();
}

void TfrmWan::applyScript()
{
    startSession(SessionTask::Apply);
}

void TfrmWan::bbHelpClick()
{
    m_boxes.show(std::string(kHelpText), std::string(kHelpCaption), MessageBoxes::Icon::Information);
}

void TfrmWan::bbReadClick()
{
    if (m_working)
        return;
    // The apply script is built aside, from the settings of the click: a read changes neither slCmd nor sCode.
    m_readPlan = {};
    const TWanSettings now = settings();
    CommandScript planned;
    m_readPlan.refusal = refusalOf(now, planned);
    if (m_readPlan.refusal.empty())
        m_readPlan.planned = finalValues(planned.sets);
    m_readPlan.randomMacs = now.randomMac;
    startSession(SessionTask::Read);
}

void TfrmWan::Label3DblClick()
{
    TfrmCode viewer(QString::fromStdString(m_script->sCode), this);
    viewer.exec();
}

bool TfrmWan::isConnecting() const
{
    // A connect that failed is still under way until its report has been shown.
    using State = RouterSession::State;
    return m_working && m_session && (m_session->state() == State::Connecting || m_session->state() == State::Finished);
}

void TfrmWan::startSession(SessionTask task)
{
    // A pasted password can bring a line break along, unseen behind the stars: typed at the password prompt, what
    // follows it would run at the root shell.
    if (!whyNotTypable(ePassword->text().toStdString()).empty()) {
        m_boxes.show(std::string(kControlPasswordText), std::string(kWrongPasswordCaption), MessageBoxes::Icon::Error);
        return;
    }
    // The address is read here, once: the session connects to it and its backup names it.
    RouterTarget target;
    target.text = eIp->text().toStdString();
    const std::optional<RouterAddress> address = parseRouterAddress(target.text);
    if (!address) {
        m_boxes.show(std::string(kConnectFailedText), std::string(kConnectFailedCaption), MessageBoxes::Icon::Error);
        return;
    }
    target.address = *address;

    SessionOptions options;
    options.task = task;
    options.edition = m_edition;
    options.limits = m_limits;
    // Only a script that reboots has a return to wait for.
    if (task != SessionTask::Apply || !endsWithReboot(*m_script))
        options.limits.waitBack.reset();
    if (task == SessionTask::Apply) {
        // The values about to change go to a new file before the first set; without one, nothing is set. A folder
        // that cannot be made shows when the file cannot be written.
        const QString directory = backupDirectory();
        QDir().mkpath(directory);
        options.backupDirectory = directory.toStdString();
        options.verify = true;
    }
    // A field report can show where a session stood: PORTLOOM_TRACE=1 writes a line for each step on standard error.
    if (qEnvironmentVariableIntValue("PORTLOOM_TRACE") != 0)
        options.trace = [](const std::string &line) { std::fprintf(stderr, "portloom: trace: %s\n", line.c_str()); };

    // The last session may still be waiting for its router's return: new work ends that without a word. It may also
    // still be unwinding its own report.
    stopFollowing();
    if (m_session) {
        disconnect(m_session.get(), nullptr, this, nullptr);
        m_session->abandon();
        m_session.release()->deleteLater();
    }
    m_session = std::make_unique<RouterSession>(options, std::move(target),
                                                task == SessionTask::Apply ? *m_script : CommandScript(),
                                                [this] { return ePassword->text().toStdString(); });
    m_session->setPublicAddressCheck(
        [this](const QString &typed, const QHostAddress &) { return confirmPublicAddress(typed); });
    m_session->setConnectionSetup(m_connectionSetup);
    connect(m_session.get(), &RouterSession::stateChanged, this, &TfrmWan::sessionStateChanged);
    connect(m_session.get(), &RouterSession::readProgress, this, [this] {
        if (const ReadBack *read = m_session->lastRead())
            showPhase(readingPhase(*read));
    });
    connect(m_session.get(), &RouterSession::scriptHandedOver, this, &TfrmWan::sessionHandedOver);
    connect(m_session.get(), &RouterSession::finished, this, &TfrmWan::sessionFinished);
    // The window waits for the connect to end; a failure is shown once the session reports it.
    startWork();
    setInputBlocked(true);
    m_session->start();
}

void TfrmWan::sessionStateChanged(RouterSession::State state)
{
    using State = RouterSession::State;
    if (state != State::Connecting)
        setInputBlocked(false);
    switch (state) {
    case State::AwaitingGreeting:
        showPhase(qtext(kPhaseLoggingIn));
        break;
    case State::Reading:
        if (const ReadBack *read = m_session->lastRead())
            showPhase(readingPhase(*read));
        break;
    case State::Setting:
        showPhase(qtext(kPhaseSetting));
        break;
    case State::ReadingBack:
        showPhase(qtext(kPhaseVerifying));
        break;
    case State::Reverting:
        showPhase(qtext(kPhaseReverting));
        break;
    case State::Committing:
    case State::HandingOver:
    case State::Acknowledging:
    case State::Quiet:
        showPhase(qtext(kPhaseCommitting));
        break;
    case State::Connecting:
    case State::Returning:
    case State::Reconnecting:
    case State::ReadingReturned:
    case State::Finished:
        break;
    }
}

void TfrmWan::sessionHandedOver(const RouterReport &)
{
    // Without a reboot to follow, the report says all, once the router has acknowledged the script.
    if (!m_session->options().limits.waitBack)
        return;
    endWork();
    m_following = true;
    // A router back while the box is open is reported once the box is closed, so that the boxes come in order.
    m_handOverBoxOpen = true;
    showOutcomeBox(m_boxes, DialogueOutcome::ScriptSent, true);
    m_handOverBoxOpen = false;
    if (m_reportUnderBox) {
        const RouterReport report = std::move(*m_reportUnderBox);
        m_reportUnderBox.reset();
        sessionFinished(report);
        return;
    }
    if (m_following)
        Label3->setText(qtext(kAwaitingReboot));
}

void TfrmWan::sessionFinished(const RouterReport &report)
{
    using Outcome = RouterReport::Outcome;
    if (m_handOverBoxOpen) {
        m_reportUnderBox = report;
        return;
    }
    if (std::exchange(m_following, false)) {
        showReturn(report);
        return;
    }
    const SessionOptions &options = m_session->options();
    const bool reading = options.task == SessionTask::Read;
    const auto box = [this](const std::string &text, std::string_view caption, MessageBoxes::Icon icon) {
        m_boxes.show(text, std::string(caption), icon);
    };
    endWork();
    switch (report.outcome) {
    case Outcome::ConnectFailed:
        // An address the operator chose not to contact needs no box.
        if (report.reason != ConnectReason::kNotLocal)
            box(std::string(kConnectFailedText), kConnectFailedCaption, MessageBoxes::Icon::Error);
        return;
    case Outcome::WrongPassword:
        showOutcomeBox(m_boxes, DialogueOutcome::WrongPassword, true);
        return;
    case Outcome::NoGreeting:
        box(noPromptText(m_edition, reading ? kNoPromptReadEnd : kNoPromptApplyEnd), kDisconnectedCaption,
            MessageBoxes::Icon::Error);
        return;
    default:
        break;
    }
    if (reading) {
        showRead(report);
        return;
    }
    switch (report.outcome) {
    case Outcome::Verified:
    case Outcome::Succeeded:
        showOutcomeBox(m_boxes, DialogueOutcome::ScriptSent, endsWithReboot(*m_script));
        return;
    case Outcome::BackupFailed:
        if (report.silent)
            box(silentText(options.limits.readSilence, kSilentBeforeSetEnd), kDisconnectedCaption,
                MessageBoxes::Icon::Error);
        else if (report.backupNotWritten)
            box(filled(kBackupNotWrittenText,
                       { report.detail.empty() ? report.reason : report.reason + ": " + report.detail }),
                kSetFailedCaption, MessageBoxes::Icon::Warning);
        else
            box(filled(kBackupNotReadText, { report.detail }), kSetFailedCaption, MessageBoxes::Icon::Warning);
        return;
    case Outcome::NotVerified:
        if (report.silent)
            box(silentText(options.limits.readBackSilence, kSilentVerifyEnd), kDisconnectedCaption,
                MessageBoxes::Icon::Error);
        else
            box(differenceText(kNotTakenText, report.differences), kSetFailedCaption, MessageBoxes::Icon::Warning);
        return;
    case Outcome::Reverted:
        box(differenceText(kNotTakenRevertedText, report.differences), kSetFailedCaption, MessageBoxes::Icon::Warning);
        return;
    case Outcome::RevertFailed:
        // After a revert that went unanswered nothing is known of what it left; otherwise the differences name
        // what still differs from the backup.
        if (report.silent)
            box(silentText(options.limits.readSilence, kSilentRevertEnd), kDisconnectedCaption,
                MessageBoxes::Icon::Error);
        else
            box(differenceText(kRevertFailedText, report.differences), kSetFailedCaption, MessageBoxes::Icon::Warning);
        return;
    case Outcome::CommitFailed:
    case Outcome::CommitFailedReverted:
        box(filled(report.outcome == Outcome::CommitFailed ? kCommitFailedText : kCommitFailedRevertedText,
                   { std::to_string(report.commitStatus.value_or(-1)) }),
            kSetFailedCaption, MessageBoxes::Icon::Warning);
        return;
    case Outcome::CommitFailedRevertFailed: {
        const Difference first = report.differences.empty() ? Difference {} : report.differences.front();
        box(filled(kCommitFailedRevertFailedText, { std::to_string(report.commitStatus.value_or(-1)), first.key,
                                                    boxValue(first.expected), boxValue(first.actual) }),
            kSetFailedCaption, MessageBoxes::Icon::Warning);
        return;
    }
    case Outcome::CommitUnknown:
        box(std::string(kCommitUnknownText), kSetFailedCaption, MessageBoxes::Icon::Warning);
        return;
    default:
        // The connection ended before the commit was handed over.
        box(std::string(kDisconnectedText), kDisconnectedCaption, MessageBoxes::Icon::Error);
        return;
    }
}

void TfrmWan::showReturn(const RouterReport &report)
{
    using Outcome = RouterReport::Outcome;
    const std::chrono::milliseconds wait = m_session->options().limits.waitBack.value_or(kWindowWaitBack);
    const std::string waited = std::to_string(secondsRoundedUp(wait));
    const auto box = [this](const std::string &text, std::string_view caption) {
        m_boxes.show(text, std::string(caption), MessageBoxes::Icon::Warning);
    };
    if (report.outcome == Outcome::Confirmed) {
        const std::string time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
        Label3->setText(qtext(std::string(kRebootConfirmed)
                              + filled(report.rebootUnproven ? kConfirmedUnprovenAt : kConfirmedAt, { time })));
        return;
    }
    // Whatever else it was, the wait is over: the line goes back to what it says when nothing is under way.
    Label3->setText(qtext(kCredit));
    switch (report.outcome) {
    case Outcome::LostAtReboot:
        box(differenceText(kLostAtRebootText, report.differences), kSetFailedCaption);
        return;
    case Outcome::NotBack:
        box(filled(kNotBackText, { waited }), kDisconnectedCaption);
        return;
    case Outcome::NoRebootSeen:
        box(filled(kNoRebootSeenText, { waited }), kWarningCaption);
        return;
    case Outcome::NotRebooted:
        box(std::string(kNotRebootedText), kWarningCaption);
        return;
    default:
        // Only an interrupt ends the wait otherwise, and the window ends it by abandoning the session, which reports
        // nothing.
        return;
    }
}

void TfrmWan::stopFollowing()
{
    if (!std::exchange(m_following, false))
        return;
    m_reportUnderBox.reset();
    if (m_session)
        m_session->abandon();
    Label3->setText(qtext(kCredit));
}

void TfrmWan::showRead(const RouterReport &report)
{
    const std::vector<ReadValue> &values = report.readSoFar;
    // When nothing was read, the box says why (the connection was made, so the address is not blamed).
    if (std::none_of(values.begin(), values.end(), [](const ReadValue &read) { return read.value.has_value(); })) {
        const std::string text = report.outcome == RouterReport::Outcome::NoAnswer
            ? silentText(m_session->options().limits.readSilence, kSilentReadEnd)
            : std::string(kReadDisconnectedText);
        m_boxes.show(text, std::string(kDisconnectedCaption), MessageBoxes::Icon::Error);
        return;
    }
    ReadReport shown { report.router, values, std::nullopt };
    // The address as typed, without the blanks around it.
    shown.address = QString::fromStdString(report.router).trimmed().toStdString();
    if (m_readPlan.planned)
        shown.plan = planChanges(*m_readPlan.planned, values, m_readPlan.randomMacs);
    else
        m_boxes.show(m_readPlan.refusal, std::string(kWarningCaption), MessageBoxes::Icon::Warning);
    TfrmRead viewer(QString::fromStdString(readReportText(shown)), this);
    viewer.exec();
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
    showPhase(qtext(kPhaseConnecting));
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
    Label3->setText(qtext(kCredit));
}

bool TfrmWan::confirmPublicAddress(const QString &typed)
{
    if (m_confirmedAddresses.contains(typed))
        return true;
    // The question is the operator's turn: no busy cursor over it.
    setBusy(false);
    // The blanks around the address are no use where it stands on lines of its own.
    const QString question = qtext(kClearTextQuestion)
                                 .arg(wrappedAddress(typed))
                                 .replace(QStringLiteral(" \n"), QStringLiteral("\n"))
                                 .replace(QStringLiteral("\n "), QStringLiteral("\n"));
    if (!m_boxes.ask(question.toStdString(), std::string(kClearTextCaption), false))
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
    // Work under way is given up with the window, the wait for a router's return too: nothing may pop up for a window
    // that is gone.
    stopFollowing();
    if (m_session)
        m_session->abandon();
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
