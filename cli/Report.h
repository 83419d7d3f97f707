#pragma once

#include <string>

/// How the work on one router ended.
struct RouterReport
{
    enum class Outcome {
        Succeeded, ///< the whole script was handed to an open connection
        WrongPassword, ///< the router said "Login incorrect"; nothing more was typed
        ConnectFailed, ///< no connection was made; `reason` and `detail` say why
        Disconnected, ///< the connection ended before the whole script was sent
        NoGreeting, ///< no shell greeting within the time limit
    };

    std::string router; ///< the address as the operator wrote it
    Outcome outcome = Outcome::Succeeded;
    std::string reason; ///< ConnectFailed: refused, unreachable, name not found, timed out or failed
    std::string detail; ///< ConnectFailed: the system's own words, when it gave any
    int timeoutSeconds = 0; ///< NoGreeting: the limit that passed

    bool succeeded() const { return outcome == Outcome::Succeeded; }
};

/// The outcome's name in JSON: "succeeded", "wrong-password", "connection-failed", "disconnected", "no-greeting".
std::string OutcomeKey(RouterReport::Outcome outcome);

/// One line of text for the report, without a line end: "ROUTER  succeeded", "ROUTER  connection failed: refused
/// (Connection refused)", ...
std::string TextLine(const RouterReport &report);

/// One JSON object on one line, without a line end: {"router":"...","outcome":"...", ...}; "reason" and "detail"
/// only for a failed connect, "timeout" only for a missing greeting.
std::string JsonLine(const RouterReport &report);

/// The progress line shown on a terminal: "3/50 done, 1 failed".
std::string ProgressLine(int done, int total, int failed);

/// The closing summary: "50 routers: 49 succeeded, 1 failed".
std::string SummaryLine(int total, int failed);
