#pragma once

#include "DialogueBoxes.h"
#include "RouterConnection.h"

#include <QString>
#include <vector>

/// A connection listener that shows what the connection reports as the window's boxes and records every report,
/// so connection tests can assert on both.
class ConnectionBoxes : public ConnectionListener
{
public:
    explicit ConnectionBoxes(MessageBoxes &boxes)
        : m_boxes(boxes)
    {
    }

    std::vector<DialogueOutcome> outcomes;
    std::vector<ConnectFailure> failures;
    std::vector<QString> failureTexts;
    std::vector<bool> closes; ///< afterGreeting of each close by the router

    Next dialogueOutcome(DialogueOutcome outcome) override
    {
        outcomes.push_back(outcome);
        // The connection tests look at the boxes' captions, which do not depend on the reboot.
        return ShowOutcomeBox(m_boxes, outcome, true);
    }

    void connectFailed(ConnectFailure reason, const QString &systemText) override
    {
        failures.push_back(reason);
        failureTexts.push_back(systemText);
        if (reason == ConnectFailure::Declined)
            return;
        m_boxes.show(std::string(RouterMessages::kConnectFailedText),
                     std::string(RouterMessages::kConnectFailedCaption), MessageBoxes::Icon::Error);
    }

    void closedByRouter(bool afterGreeting) override { closes.push_back(afterGreeting); }

private:
    MessageBoxes &m_boxes;
};
