#pragma once

#include "MessageBoxes.h"
#include "RouterConnection.h"

#include <functional>

/// Words what the router connection reports as the window's boxes: a failed connect (unless the operator declined
/// the clear-text question, who needs telling nothing more) and each outcome of the dialogue (showOutcomeBox).
class ConnectionReports : public ConnectionListener
{
public:
    /// `beforeFailureBox`, when set, runs before the failed-connect box opens.
    explicit ConnectionReports(MessageBoxes &boxes, std::function<void()> beforeFailureBox = {});

    void connectFailed(ConnectFailure reason, const QString &systemText) override;
    Next dialogueOutcome(DialogueOutcome outcome) override;
    void closedByRouter(bool afterGreeting) override;

private:
    MessageBoxes &m_boxes;
    std::function<void()> m_beforeFailureBox;
};
