#pragma once

#include <chrono>
#include <optional>

/// Every limit on the work with one router, for both front ends. The defaults below are the one table of them: the
/// session reads a Limits, the connection the first two, and each front end starts from the defaults and lets its
/// own options change some (the terminal program's --timeout, --verify-timeout and --wait-back; the window's wait for
/// a rebooting router, kWindowWaitBack, and the window's tests).
struct Limits
{
    /// The longest a connect attempt may take, name resolution included.
    std::chrono::milliseconds connect { 21000 };
    /// From the connection being made to the shell's greeting.
    std::chrono::milliseconds greeting { 60000 };
    /// How long a read may wait without a byte from the router: the read, the plan, the backup, the revert and the
    /// read after a reboot. Silence is counted, not the whole: a router that answers slowly but steadily is read to
    /// the end.
    std::chrono::milliseconds readSilence { 30000 };
    /// The same for the read-back before the commit.
    std::chrono::milliseconds readBackSilence { 30000 };
    /// How long the commit's exit status may take without a byte from the router (a commit writes the flash).
    std::chrono::milliseconds commitSilence { 30000 };
    /// Once the script has been handed over: how long the router may take to acknowledge it, or to close the
    /// connection as it reboots, before the connection is closed anyway.
    std::chrono::milliseconds linger { 10000 };
    /// Without a reboot: how long the router must have said nothing, after acknowledging the whole script, before the
    /// connection is closed.
    std::chrono::milliseconds quietAfterCommit { 300 };
    /// When set, after a script that reboots: how long in all to wait for the router to greet again and be read.
    std::optional<std::chrono::milliseconds> waitBack {};
    /// The pause before the first try to reach a rebooting router; each failed try doubles it, up to longestPause.
    std::chrono::milliseconds firstPause { 250 };
    std::chrono::milliseconds longestPause { 4000 };
};

/// How long the window follows a router back from the reboot that its apply or restore typed: from the hand-over to
/// the router greeting again and being read. The window's own limit (its Limits start with it as waitBack); the
/// terminal program waits only when --wait-back asks it to, as long as that says.
inline constexpr std::chrono::milliseconds kWindowWaitBack { 180000 };

/// `limit` in whole seconds, rounded up: a limit of 400 ms is "1 s", never "0 s".
inline int secondsRoundedUp(std::chrono::milliseconds limit)
{
    return static_cast<int>((limit.count() + 999) / 1000);
}
