#pragma once

#include "CommandScript.h"
#include "Edition.h"
#include "Limits.h"
#include "MessageBoxes.h"
#include "NvramValues.h"
#include "RouterSession.h"
#include "WanSettings.h"

#include <QSet>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SpinEdit;

/// The main window: the router's address and password, three VLAN rows, five mixed rows, the two options and the
/// help, restore-defaults and apply buttons. Owns the command list; a router session does the work of each click, and
/// the window words what it reports. Every message box goes through the MessageBoxes it is given.
class TfrmWan : public QWidget
{
    Q_OBJECT

public:
    /// A window whose boxes are real, modal QMessageBox dialogs owned by it.
    explicit TfrmWan(Edition edition, QWidget *parent = nullptr);
    /// A window whose boxes go to `boxes`, which must outlive it.
    TfrmWan(Edition edition, MessageBoxes &boxes, QWidget *parent = nullptr);
    ~TfrmWan() override;

    /// The last built script (slCmd and sCode), empty before the first build.
    const CommandScript &script() const { return *m_script; }
    /// The settings the controls hold now, disabled controls included.
    TWanSettings settings() const;
    /// True while a connect started by apply, restore or read is under way; the window takes no input meanwhile.
    bool isConnecting() const;
    /// True from a click on 立即设置, 恢复默认 or 读取设置 until its box or viewer is shown: those buttons and every
    /// setting are disabled, the busy cursor shows and the line at the bottom names the phase.
    bool isBusy() const { return m_working; }
    /// True from the success box of an apply or restore that reboots the router until the router is back and read
    /// (or the wait for it is over): the line at the bottom says the window is waiting, and the controls take input. A
    /// click that starts new work, or closing the window, ends the wait without a word.
    bool isFollowing() const { return m_following; }
    /// The folder that apply and restore write their backups to: the user's data folder and "backups".
    static QString backupDirectory();
    /// Called with every connection that apply, restore and read open (a session of their own each), before it
    /// connects: for tests that shorten a connection's limit or stand in for its resolver.
    void setConnectionSetup(RouterSession::ConnectionSetup setup) { m_connectionSetup = std::move(setup); }
    /// The limits of the window's sessions: the defaults, with kWindowWaitBack as the wait for a router's return,
    /// unless a test sets others. Only an apply or restore whose script reboots waits for the return.
    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }
    /// How long a read, the verification or the revert may wait without a byte from the router.
    void setReadTimeout(std::chrono::milliseconds timeout)
    {
        m_limits.readSilence = m_limits.readBackSilence = timeout;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    /// What a read compares the router's values with: the apply script of the click's settings, or the warning
    /// that says why they were refused.
    struct ReadPlan
    {
        std::optional<std::vector<NvramValue>> planned;
        std::string refusal;
        bool randomMacs = false;
    };

    // The controls of one row, so that the rows can be read and switched in a loop.
    struct VlanRowControls
    {
        QCheckBox *enabled;
        QComboBox *adapter;
        SpinEdit *firstId;
        SpinEdit *count;
        QCheckBox *vlan1;
    };
    struct MixedRowControls
    {
        QCheckBox *enabled;
        QComboBox *adapter;
        QComboBox *wan;
    };
    std::array<VlanRowControls, kVlanRows> vlanRows() const;
    std::array<MixedRowControls, kMixedRows> mixedRows() const;
    void enableVlanRow(int row);
    void enableMixedRow(int row);

    TfrmWan(Edition edition, std::unique_ptr<MessageBoxes> ownBoxes, MessageBoxes *boxes, QWidget *parent);

    void createControls();
    void wireEvents();

    void FormCreate();
    void FormDestroy();
    void InitNic();
    void cb1Click();
    void cb2Click();
    void cb3Click();
    void C1Click();
    void C2Click();
    void C3Click();
    void C4Click();
    void C5Click();
    void cbb1Click();
    void bbOkClick();
    void bbDefaultClick();
    void bbHelpClick();
    void bbReadClick();
    void Label3DblClick();

    void applyScript();
    /// Starts the work of apply, restore (the window's script) or read on a session of its own; its report ends it.
    void startSession(SessionTask task);
    void sessionStateChanged(RouterSession::State state);
    /// The script and its reboot are with the router and the commit answered 0: the success box, then the wait for the
    /// router's return on the line at the bottom.
    void sessionHandedOver(const RouterReport &report);
    void sessionFinished(const RouterReport &report);
    /// How the router came back from its reboot (or did not): the line at the bottom, or a box.
    void showReturn(const RouterReport &report);
    /// Ends the wait for the router's return without a word, as new work or the window's close does.
    void stopFollowing();
    void showRead(const RouterReport &report);
    QList<QWidget *> lockedWhileBusy() const;
    void startWork();
    void showPhase(const QString &phase);
    void endWork();
    bool confirmPublicAddress(const QString &typed);
    void setInputBlocked(bool blocked);
    void setBusy(bool busy);

    const Edition m_edition;
    std::unique_ptr<MessageBoxes> m_ownBoxes;
    MessageBoxes &m_boxes;
    std::unique_ptr<CommandScript> m_script;
    std::unique_ptr<RouterSession> m_session; // the last one, kept until the next
    RouterSession::ConnectionSetup m_connectionSetup;
    Limits m_limits { .waitBack = kWindowWaitBack };
    ReadPlan m_readPlan;
    bool m_inputBlocked = false;
    bool m_busy = false;
    bool m_working = false;
    bool m_following = false;
    /// The success box of a hand-over is open; a report that comes meanwhile waits for it (m_reportUnderBox).
    bool m_handOverBoxOpen = false;
    std::optional<RouterReport> m_reportUnderBox;
    QSet<QString> m_confirmedAddresses;

    QLabel *Label4 = nullptr;
    QLineEdit *eIp = nullptr;
    QLineEdit *ePassword = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QCheckBox *cb1 = nullptr, *cb2 = nullptr, *cb3 = nullptr;
    QComboBox *NIC1 = nullptr, *NIC2 = nullptr, *NIC3 = nullptr;
    SpinEdit *eId1 = nullptr, *eId2 = nullptr, *eId3 = nullptr;
    SpinEdit *eNum1 = nullptr, *eNum2 = nullptr, *eNum3 = nullptr;
    QCheckBox *cbb1 = nullptr, *cbb2 = nullptr, *cbb3 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QCheckBox *C1 = nullptr, *C2 = nullptr, *C3 = nullptr, *C4 = nullptr, *C5 = nullptr;
    QComboBox *CC1 = nullptr, *CC2 = nullptr, *CC3 = nullptr, *CC4 = nullptr, *CC5 = nullptr;
    QComboBox *CCC1 = nullptr, *CCC2 = nullptr, *CCC3 = nullptr, *CCC4 = nullptr, *CCC5 = nullptr;
    QPushButton *bbRead = nullptr;
    QWidget *pConfig = nullptr;
    QPushButton *bbHelp = nullptr;
    QPushButton *bbDefault = nullptr;
    QCheckBox *cbMAC = nullptr;
    QCheckBox *cbReboot = nullptr;
    QPushButton *bbOk = nullptr;
    QLabel *Label3 = nullptr;
};
