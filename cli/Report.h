#pragma once

#include "PlanChanges.h"
#include "ReadBack.h"

#include <optional>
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
        Read, ///< every layout key was read (`values`); nothing was typed that changes the router
        Planned, ///< the keys the script sets were read and compared (`plan`); nothing was typed that changes it
        NoAnswer, ///< a read had no answer within `timeoutSeconds`; nothing was typed that changes the router
        ReadDisconnected, ///< read, plan: the connection ended before the read was done
        ReadInterrupted, ///< read, plan: the run was interrupted before the read was done
        IncompleteRead, ///< read, plan: the read ended without a value for some keys (`values`: those keys, each
                        ///< without a value, `tooLong` when its answer passed 64 KiB); nothing was changed
        BackupFailed, ///< the backup could not be read or written (`reason`, and `detail` why); nothing more was typed
        Reverted, ///< not verified (`differences`); the backed-up values were typed back and read back as they were
        RevertFailed, ///< not verified; after typing the backed-up values back, these still differ (`differences`)
        CommitFailed, ///< "nvram commit" answered with a status other than 0 (`commitStatus`); no reboot was typed:
                      ///< the live values hold the new layout, the flash the old
        CommitFailedReverted, ///< the commit failed; the backed-up values were typed back and read back as they were
        CommitFailedRevertFailed, ///< the commit failed; after typing the backed-up values back, these still differ
                                  ///< (`differences`)
        CommitUnknown, ///< the commit was typed but its status never came (`reason`: the connection ended, or no
                       ///< answer within `timeoutSeconds`); no reboot was typed
        RolledBack, ///< the saved values read back exactly and the commit (and reboot) were handed over
        Confirmed, ///< after the reboot, the restarted router holds every value sent
        LostAtReboot, ///< after the reboot, the restarted router holds other values (`differences`: sent, now)
        NotBack, ///< the router went away after the reboot and did not greet again within `timeoutSeconds`
        NotRebooted, ///< after the reboot was typed the router answered with the boot identity it had before, or an
                     ///< uptime longer than the time since: proven not rebooted
        NoRebootSeen, ///< the router offers no boot identity and was still answering `timeoutSeconds` after the
                      ///< reboot was typed: no reboot was seen, none is proven either way
        DisconnectedBeforeReboot, ///< with a wait for the return: the connection ended before the whole script,
                                  ///< reboot included, was handed over; nothing is known to be committed
        InterruptedWaiting, ///< the run was interrupted after the script was handed over, before the return was seen
        Interrupted, ///< the run was interrupted while the router was in progress, before its commit was typed
        NotStarted, ///< the run was interrupted before the router was contacted; stays the last (outcomeWordings())
    };

    std::string router; ///< the address as the operator wrote it
    Outcome outcome = Outcome::Succeeded;
    std::string reason; ///< ConnectFailed: refused, unreachable, name not found, timed out, not on a local network,
                        ///< ...; BackupFailed: what could not be done
    std::string detail; ///< ConnectFailed: the system's own words, when it gave any; BackupFailed: why
    int timeoutSeconds = 0; ///< NoGreeting, NotVerified without an answer: the limit that passed
    std::vector<Difference> differences; ///< NotVerified, Reverted, RevertFailed, LostAtReboot: the keys
    std::vector<ReadValue> values; ///< Read: every layout key with its value; IncompleteRead: the keys not read
    Plan plan; ///< Planned
    std::string backupFile; ///< the backup written before the first set, when one was
    /// BackupFailed: the values were read, but the file could not be written (otherwise they could not be read).
    bool backupNotWritten = false;
    /// BackupFailed, NotVerified, RevertFailed, NoAnswer: the router fell silent for longer than its limit
    /// (`timeoutSeconds`, in whole seconds); otherwise it answered.
    bool silent = false;
    /// Read, plan: what the read had found when it ended, however it ended; a key without an answer has no value.
    /// For a front end that shows a read cut short; the report's wording does not use it.
    std::vector<ReadValue> readSoFar;
    /// CommitFailed and its reverts: the commit's exit status.
    std::optional<int> commitStatus;
    /// "nvram commit" answered with status 0 on this router.
    bool committed = false;
    /// A set reached an open connection: the router's live values may differ from what they were.
    bool setTyped = false;
    /// Confirmed, LostAtReboot: the router offers no boot identity (neither boot_id nor uptime), so the reboot was
    /// judged from the network alone (it went away, then greeted again) and is not proven.
    bool rebootUnproven = false;

    bool succeeded() const;
};

/// How a report words one outcome, and whether it counts as success. Adding an outcome is its name in Outcome and a row
/// at the same place in outcomeWordings(); a missing or misplaced row fails to build.
struct OutcomeWording
{
    /// What follows the words on a text line and which members JSON carries besides "router" and "outcome".
    enum class Details {
        None,
        Reason, ///< ": REASON (DETAIL)"; "reason" and "detail"
        Within, ///< " within N s"; "timeout"
        ReadBack, ///< ": KEY sent ..., read back ...; ..." or ": no answer within N s"; "differences", or "reason"
                  ///< "no answer" and "timeout"
        Values, ///< the VLAN map and each WAN unlike the factory assignment, a line each; "values" (every key)
        Plan, ///< "up to date", or a line per change and the count of fresh MACs; "changes" and "freshMacs"
        Lost, ///< ": KEY sent ..., now ...; ..."; "differences" with "sent" and "now"
        Unread, ///< ": KEY too long (over 64 KiB); KEY not read; ..."; "unread" ([{"key":...,"reason":...}])
        Commit, ///< " (exit status N)" and any keys as ReadBack's; "commitStatus", and "differences" when any
    };
    /// Where --help lists it.
    enum class Listed { Always, WithVerify, Reads, WithBackup, Rollback, WithWaitBack, OnInterrupt };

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

/// The words for this report's outcome on a text line, after the router: its wording's text, except for an
/// interrupted router that was typed no set, which is kInterruptedBeforeSet (nothing was left uncommitted there).
std::string outcomeText(const RouterReport &report);
inline constexpr std::string_view kInterruptedBeforeSet = "interrupted before any set was typed";

/// How many keys a text line names (differences, keys not read) before "; and N more"; JSON names them all.
inline constexpr std::size_t kKeysOnALine = 5;
/// How many changes a plan lists in text before "and N more"; JSON lists them all.
inline constexpr std::size_t kChangesShown = 10;

/// The report's text for one router, without a final line end: one line, or for read and plan the router's line
/// followed by indented lines. "ROUTER  succeeded", "ROUTER  connection failed: refused
/// (Connection refused)", "ROUTER  not verified: KEY sent \"A\", read back \"B\"; ...", ... Every value is shown by
/// bytesJson, in text as in JSON: control characters escaped, so a router cannot send the terminal control
/// sequences, and bytes that are not UTF-8 as hex, so no two values look alike.
std::string textLine(const RouterReport &report);

/// One JSON object on one line, without a line end: {"router":"...","outcome":"...", ...}; "reason" and "detail"
/// only for a failed connect, "timeout" only for a missing greeting or read-back (then also "reason":"no answer"),
/// "differences" ([{"key":...,"sent":...,"readBack":... or null}]) only for values that differ, "setTyped" (true or
/// false) for "interrupted", "committed" for "interrupted-waiting". JSON lists every key, however many.
std::string jsonLine(const RouterReport &report);

/// The progress line shown on a terminal: "3/50 done, 1 failed".
std::string progressLine(int done, int total, int failed);

/// The closing summary: "50 routers: 49 succeeded, 1 failed", `good` naming the good outcome of the command
/// ("verified", "read", "planned", "rolled back", "confirmed after reboot").
std::string summaryLine(int total, int failed, std::string_view good = "succeeded");
