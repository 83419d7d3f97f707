#pragma once

#include "CommandScript.h"
#include "Edition.h"
#include "MessageBoxes.h"
#include "RouterConnection.h"
#include "WanSettings.h"

#include <QSet>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class ConnectionReports;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SpinEdit;

/// The main window: the router's address and password, three VLAN rows, five mixed rows, the two options and the
/// help, restore-defaults and apply buttons. Owns the command list and the router connection; every message box goes
/// through the MessageBoxes it is given.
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
    /// The connection to the router, for tests that shorten its time-out or stand in for its resolver.
    RouterConnection &routerConnection() { return *m_tnGate; }
    /// Called with each connection a read opens (one per read, so that its dialogue starts afresh), before it
    /// connects; for tests, as routerConnection().
    void setReadConnectionSetup(std::function<void(RouterConnection &)> setup) { m_readSetup = std::move(setup); }
    /// How long a read may take once typed (kReadTimeout unless a test sets a shorter one).
    void setReadTimeout(std::chrono::milliseconds timeout) { m_readTimeout = timeout; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    class Reader;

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

    void connectRouter(RouterConnection &connection);
    bool confirmPublicAddress(const QString &typed);
    void setInputBlocked(bool blocked);
    void setBusy(bool busy);

    const Edition m_edition;
    std::unique_ptr<MessageBoxes> m_ownBoxes;
    MessageBoxes &m_boxes;
    std::unique_ptr<CommandScript> m_script;
    std::unique_ptr<ConnectionReports> m_reports;
    std::unique_ptr<RouterConnection> m_tnGate;
    std::unique_ptr<Reader> m_reader; // the last read, kept until the next so it never goes inside its own delivery
    std::function<void(RouterConnection &)> m_readSetup;
    std::chrono::milliseconds m_readTimeout = kReadTimeout;
    bool m_inputBlocked = false;
    bool m_busy = false;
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
