#pragma once

#include "ReadBack.h"

#include <span>
#include <string>
#include <string_view>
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
        Interrupted, ///< the run was interrupted while the router was in progress, before its commit was typed
        NotStarted, ///< the run was interrupted before the router was contacted
    };

    std::string router; ///< the address as the operator wrote it
    Outcome outcome = Outcome::Succeeded;
    std::string reason; ///< ConnectFailed: refused, unreachable, name not found, timed out, not on a local network, ...
    std::string detail; ///< ConnectFailed: the system's own words, when it gave any
    int timeoutSeconds = 0; ///< NoGreeting, NotVerified without an answer: the limit that passed
    std::vector<ReadBackDifference> differences; ///< NotVerified: the keys that differ

    bool succeeded() const;
};

/// How a report words one outcome. Adding an outcome is a row in outcomeWordings() and its name in Outcome.
struct OutcomeWording
{
    /// What follows the words on a text line and which members JSON carries besides "router" and "outcome".
    enum class Details {
        None,
        Reason, ///< ": REASON (DETAIL)"; "reason" and "detail"
        Within, ///< " within N s"; "timeout"
        ReadBack, ///< ": KEY sent ..., read back ...; ..." or ": no answer within N s"; "differences", or "reason"
                  ///< "no answer" and "timeout"
    };
    /// Where --help lists it.
    enum class Listed { Always, WithVerify, OnInterrupt };

    RouterReport::Outcome outcome;
    std::string_view key; ///< the JSON "outcome"
    std::string_view text; ///< the text line's words after the router
    Details details;
    bool succeeded;
    Listed listed;
    std::string_view help; ///< as --help lists it; "{reasons}" stands for the connect reasons
};

/// Every outcome's wording, in the order --help lists them.
std::span<const OutcomeWording> outcomeWordings();

/// The wording of `outcome`.
const OutcomeWording &wordingOf(RouterReport::Outcome outcome);

/// Why a connect failed, as the report words it.
namespace ConnectReason {
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kUnreachable = "unreachable";
inline constexpr std::string_view kNameNotFound = "name not found";
inline constexpr std::string_view kTimedOut = "timed out";
inline constexpr std::string_view kInvalidAddress = "invalid address";
inline constexpr std::string_view kNotLocal = "not on a local network";
inline constexpr std::string_view kOther = "failed";
/// The reasons --help names, every one a run can report (an address that does not parse is refused before any
/// connect); the last stands for whatever else the system gives.
inline constexpr std::string_view kListed[] = { kRefused, kUnreachable, kNameNotFound, kTimedOut, kNotLocal, kOther };
} // namespace ConnectReason

/// The paragraph --help gives on what is reported, wrapped to `width` columns, ending in a line end.
std::string outputHelp(std::size_t width);

/// The outcome's name in JSON (its wording's key).
std::string outcomeKey(RouterReport::Outcome outcome);

/// One line of text for the report, without a line end: "ROUTER  succeeded", "ROUTER  connection failed: refused
/// (Connection refused)", "ROUTER  not verified: KEY sent \"A\", read back \"B\"; ...", ... Values read back are
/// quoted as JSON strings (quoteJson), control characters escaped, so a router cannot send the terminal control
/// sequences.
std::string textLine(const RouterReport &report);

/// One JSON object on one line, without a line end: {"router":"...","outcome":"...", ...}; "reason" and "detail"
/// only for a failed connect, "timeout" only for a missing greeting or read-back (then also "reason":"no answer"),
/// "differences" ([{"key":...,"sent":...,"readBack":... or null}]) only for values that differ.
std::string jsonLine(const RouterReport &report);

/// The progress line shown on a terminal: "3/50 done, 1 failed".
std::string progressLine(int done, int total, int failed);

/// The closing summary: "50 routers: 49 succeeded, 1 failed", or "... 49 verified, 1 failed" for a verified run.
std::string summaryLine(int total, int failed, bool verified = false);
