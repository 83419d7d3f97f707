#pragma once

#include "MessageBoxes.h"
#include "RouterConnection.h"

#include <functional>

/// Words what the router connection reports as the window's boxes: a failed connect (unless the operator declined
/// the clear-text question, who needs telling nothing more), each outcome of the dialogue (showOutcomeBox), and a
/// login that ended without the script: closed by the router before its shell greeted, or no greeting in time.
class ConnectionReports : public ConnectionListener
{
public:
    /// `script` is the one the dialogue types: the success box says the router is restarting when it ends with a
    /// reboot (or when there is none to look at), and that the values take effect at its next restart otherwise.
    /// `beforeFailureBox`, when set, runs before the failed-connect box opens.
    explicit ConnectionReports(MessageBoxes &boxes, const CommandScript *script = nullptr,
                               std::function<void()> beforeFailureBox = {});

    void connectFailed(ConnectFailure reason, const QString &systemText) override;
    void dialogueOutcome(const DialogueEvent &event) override;
    void closedByRouter(bool afterGreeting) override;
    void greetingTimedOut() override;

private:
    void notCompleted();

    MessageBoxes &m_boxes;
    const CommandScript *m_script;
    std::function<void()> m_beforeFailureBox;
};
