#pragma once

#include "ReadBack.h"

#include <string>
#include <vector>

/// How the work on one router ended.
struct RouterReport
{
    enum class Outcome {
        Succeeded, ///< the whole script was handed to an open connection
        WrongPassword, ///< the router said "Login incorrect"; nothing more was typed
        ConnectFailed, ///< no connection was made; `reason` and `detail` say why
        Disconnected, ///< the connection ended before the whole script was sent
        NoGreeting, ///< no shell greeting within the time limit
        Verified, ///< every value read back matched and the commit (and reboot) were handed over
        NotVerified, ///< a value read back differs (`differences`) or the read-back did not end in time
                     ///< (`differences` empty, `timeoutSeconds` set); no commit was typed
    };

    std::string router; ///< the address as the operator wrote it
    Outcome outcome = Outcome::Succeeded;
    std::string reason; ///< ConnectFailed: refused, unreachable, name not found, timed out, not on a local network, ...
    std::string detail; ///< ConnectFailed: the system's own words, when it gave any
    int timeoutSeconds = 0; ///< NoGreeting, NotVerified without an answer: the limit that passed
    std::vector<ReadBackDifference> differences; ///< NotVerified: the keys that differ

    bool succeeded() const { return outcome == Outcome::Succeeded || outcome == Outcome::Verified; }
};

/// The outcome's name in JSON: "succeeded", "wrong-password", "connection-failed", "disconnected", "no-greeting",
/// "verified", "not-verified".
std::string OutcomeKey(RouterReport::Outcome outcome);

/// One line of text for the report, without a line end: "ROUTER  succeeded", "ROUTER  connection failed: refused
/// (Connection refused)", "ROUTER  not verified: KEY sent \"A\", read back \"B\"; ...", ... Values read back are
/// quoted as JSON strings (QuoteJson), control characters escaped, so a router cannot send the terminal control
/// sequences.
std::string TextLine(const RouterReport &report);

/// One JSON object on one line, without a line end: {"router":"...","outcome":"...", ...}; "reason" and "detail"
/// only for a failed connect, "timeout" only for a missing greeting or read-back (then also "reason":"no answer"),
/// "differences" ([{"key":...,"sent":...,"readBack":... or null}]) only for values that differ.
std::string JsonLine(const RouterReport &report);

/// The progress line shown on a terminal: "3/50 done, 1 failed".
std::string ProgressLine(int done, int total, int failed);

/// The closing summary: "50 routers: 49 succeeded, 1 failed", or "... 49 verified, 1 failed" for a verified run.
std::string SummaryLine(int total, int failed, bool verified = false);
