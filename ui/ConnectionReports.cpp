#include "ConnectionReports.h"

#include "OutcomeBoxes.h"

#include <string>

ConnectionReports::ConnectionReports(MessageBoxes &boxes, std::function<void()> beforeFailureBox)
    : m_boxes(boxes)
    , m_beforeFailureBox(std::move(beforeFailureBox))
{
}

void ConnectionReports::connectFailed(ConnectFailure reason, const QString &)
{
    if (reason == ConnectFailure::Declined)
        return;
    if (m_beforeFailureBox)
        m_beforeFailureBox();
    m_boxes.show(std::string(RouterMessages::kConnectFailedText), std::string(RouterMessages::kConnectFailedCaption),
                 MessageBoxes::Icon::Error);
}

DialogueListener::Next ConnectionReports::dialogueOutcome(DialogueOutcome outcome)
{
    return showOutcomeBox(m_boxes, outcome);
}

void ConnectionReports::closedByRouter(bool) { }
