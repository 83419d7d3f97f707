#include "ConnectionReports.h"

#include "OutcomeBoxes.h"

#include <string>

ConnectionReports::ConnectionReports(MessageBoxes &boxes, const CommandScript *script,
                                     std::function<void()> beforeFailureBox)
    : m_boxes(boxes)
    , m_script(script)
    , m_beforeFailureBox(std::move(beforeFailureBox))
{
}

void ConnectionReports::connectFailed(ConnectFailure reason, const QString &)
{
    if (reason == ConnectFailure::Declined)
        return;
    if (m_beforeFailureBox)
        m_beforeFailureBox();
    m_boxes.show(std::string(WindowTexts::kConnectFailedText), std::string(WindowTexts::kConnectFailedCaption),
                 MessageBoxes::Icon::Error);
}

void ConnectionReports::dialogueOutcome(const DialogueEvent &event)
{
    // The outcome comes right after the greeting's delivery was answered, so the script is the one just typed.
    showOutcomeBox(m_boxes, event.outcome, !m_script || endsWithReboot(*m_script));
}

void ConnectionReports::closedByRouter(bool afterGreeting)
{
    // After the greeting the dialogue has said how the script went; before it, the script was never typed.
    if (!afterGreeting)
        notCompleted();
}

void ConnectionReports::greetingTimedOut()
{
    notCompleted();
}

void ConnectionReports::notCompleted()
{
    m_boxes.show(std::string(WindowTexts::kDisconnectedText), std::string(WindowTexts::kDisconnectedCaption),
                 MessageBoxes::Icon::Error);
}
