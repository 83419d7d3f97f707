#pragma once

#include "ConnectionReports.h"

#include <QString>
#include <vector>

/// The window's connection reports, recording every report as well, so connection tests can assert on both the
/// boxes and the reports.
class ConnectionBoxes : public ConnectionReports
{
public:
    explicit ConnectionBoxes(MessageBoxes &boxes)
        : ConnectionReports(boxes)
    {
    }

    std::vector<DialogueOutcome> outcomes;
    std::vector<ConnectFailure> failures;
    std::vector<QString> failureTexts;
    std::vector<bool> closes; ///< afterGreeting of each close by the router

    void dialogueOutcome(const DialogueEvent &event) override
    {
        outcomes.push_back(event.outcome);
        ConnectionReports::dialogueOutcome(event);
    }

    void connectFailed(ConnectFailure reason, const QString &systemText) override
    {
        failures.push_back(reason);
        failureTexts.push_back(systemText);
        ConnectionReports::connectFailed(reason, systemText);
    }

    void closedByRouter(bool afterGreeting) override
    {
        closes.push_back(afterGreeting);
        ConnectionReports::closedByRouter(afterGreeting);
    }
};
