#pragma once

#include "Edition.h"
#include "Limits.h"
#include "RouterAddress.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct CommandScript;

/// One router to work on: the address as the operator wrote it (for the report) and as parsed.
struct RouterTarget
{
    std::string text;
    RouterAddress address;
    std::string origin; ///< where it was named: "--router" or "FILE:LINE"
    /// Its own script and edition (a rollback's, from its backup file); without, the fleet's.
    std::shared_ptr<const CommandScript> script;
    std::optional<Edition> edition;
};

/// What the command line asks for.
struct CliOptions
{
    enum class Command { Help, Apply, Restore, Script, Read, Plan, Rollback };

    Command command = Command::Help;
    std::string settingsFile; ///< apply, script, plan
    bool restoreScript = false; ///< script --restore, plan --restore
    bool keepMacs = false; ///< apply, plan: random MACs only for WANs that hold none (--keep-macs)
    bool reboot = true; ///< restore, script --restore and rollback: false with --no-reboot
    /// apply and restore: the one directory a backup is written to before the first set; rollback: the backup files.
    std::vector<std::string> backups;
    int waitBackSeconds = 0; ///< apply, restore, rollback: wait this long for the router's return; 0: do not wait
    std::vector<RouterTarget> routers; ///< from --router, in order; loadRouterFile() appends the file's
    std::string routersFile;
    Edition edition = Edition::V1_8;
    int jobs = 16;
    bool json = false;
    int timeoutSeconds = secondsRoundedUp(Limits {}.greeting);
    bool verify = false; ///< read the values back before the commit
    int verifyTimeoutSeconds = secondsRoundedUp(Limits {}.readBackSilence); ///< how long the read-back may take
    std::string passwordFile;
    bool allowPublic = false; ///< connect to routers outside the local networks too
    bool trace = false; ///< a line on standard error for each step of each router's session
    /// The routers file the routers that failed or were not started are written to after the run (--retry).
    std::string retryFile;
    bool oldest = false; ///< rollback: of several backups of one router, the one taken first (--oldest)
    bool newest = false; ///< rollback: of several backups of one router, the one taken last (--newest)
};

inline constexpr int kMaxJobs = 1024;
/// The largest routers file read: tens of thousands of addresses.
inline constexpr std::size_t kMaxRoutersFileBytes = 1024 * 1024;
inline constexpr int kMaxTimeoutSeconds = 86400;

/// Parses the arguments after the program name. Returns nothing with `error` set to one line when they are not a
/// valid command; a routers file is named but not read here.
std::optional<CliOptions> parseArguments(const std::vector<std::string> &args, std::string &error);

/// Reads a routers file's text: one address per line (HOST or HOST:PORT); blank lines and everything from '#' to
/// the end of a line are ignored. Appends to `routers`; returns false with `error` naming the file and line.
bool parseRouterList(std::string_view text, std::string_view fileName, std::vector<RouterTarget> &routers,
                     std::string &error);

/// Reads options.routersFile (when set, at most kMaxRoutersFileBytes) into options.routers, then requires at least one
/// router.
bool loadRouterFile(CliOptions &options, std::string &error);

/// What makes two addresses the same router: the host without regard to case, and the port.
std::pair<std::string, std::uint16_t> sameRouterKey(const RouterAddress &address);

/// Keeps the first of the routers that name the same HOST:PORT (host names compared without regard to case), so no
/// router is worked on twice at once. Returns one warning per address named more than once, naming where each was
/// named: "10.0.0.1:23 is named 2 times (fleet.txt:2, --router); it is worked on once".
std::vector<std::string> dropRepeatedRouters(std::vector<RouterTarget> &routers);

/// The text --help prints.
std::string helpText();
