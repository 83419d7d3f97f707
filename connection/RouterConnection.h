#pragma once

#include "CommandScript.h"
#include "Edition.h"
#include "MessageBoxes.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TelnetClient;
class RouterDialogue;

/// The road from a built script to the router: connects to its telnet service, answers the login prompts and types
/// the script when the shell greets. Owned by the main window; lives on its thread.
class RouterConnection : public QObject
{
    Q_OBJECT

public:
    /// `script` and `password` are read when the router's prompts arrive, not at connect time. `password` returns
    /// the current text of the password field (UTF-8).
    RouterConnection(Edition edition, MessageBoxes &boxes, const CommandScript &script,
                     std::function<std::string()> password, QObject *parent = nullptr);
    ~RouterConnection() override;

    /// Connects to `host` ("HOST" or "HOST:PORT"; port 23 when none is given), closing a connection that is still
    /// open first. Returns at once; connectFinished() follows when the attempt has ended, and a failure has been
    /// reported with the connection-error box by then.
    void ConnectRouter(const QString &host);

    /// True from ConnectRouter() until connectFinished().
    bool isConnecting() const;

    /// Types one line followed by CR; does nothing when not connected. Returns false when the line could not be
    /// handed to an open connection.
    bool SendCmd(std::string_view line);

    /// The telnet client (the window's tnGate).
    TelnetClient &tnGate();

signals:
    /// The connect attempt started by ConnectRouter() has ended, successfully or not.
    void connectFinished(bool ok);

private:
    class Output;

    void tnGateDataAvailable(const std::string &received);
    void tnGateDisconnect();
    void onConnectFinished(bool ok);

    std::unique_ptr<TelnetClient> m_tnGate;
    std::unique_ptr<RouterDialogue> m_dialogue;
    MessageBoxes &m_boxes;
    bool m_connecting = false;
    std::unique_ptr<Output> m_output;
    bool m_inDelivery = false;
};
