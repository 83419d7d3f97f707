#pragma once

#include "Report.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What the closing lines of a run need to know besides the routers' reports.
struct RunFacts
{
    std::string_view good = "succeeded"; ///< the command's good outcome, as the summary counts it
    bool plan = false; ///< plan: the good outcome is counted as "would change" and "up to date"
    bool rollback = false; ///< rollback: `rollbackFiles` holds each router's backup file
    /// apply and restore with --backup: the directory the backups went to.
    std::optional<std::string> backupDirectory;
    /// rollback: the backup file each router (as its report names it) was rolled back from.
    std::map<std::string, std::string> rollbackFiles;
    std::size_t width = 80; ///< the columns a list of routers is wrapped to
};

/// The closing summary over every report: "150 routers: 80 confirmed after reboot, 70 failed (12 disconnected before
/// the whole script was sent; 54 not started; 4 interrupted, left uncommitted)"; for plan "3 routers: 1 would change,
/// 1 up to date, 1 failed (1 wrong password)". Without failures it ends in ", 0 failed". No line end.
std::string fleetSummary(const std::vector<RouterReport> &reports, const RunFacts &facts);

/// The lines that follow the summary, each ending in a line end, for the operator who decides what to do next:
///  - for each failed outcome, "OUTCOME: ROUTER, ROUTER, ..." naming every router (wrapped to `facts.width`, further
///    lines indented); the routers that were committed and then interrupted while rebooting on a line of their own;
///  - with backups, where they are, and the rollback command for the routers that committed or were typed a set and
///    have a backup, quoted for a POSIX shell;
///  - for a rollback that failed on some routers, the command that rolls back just those again.
std::string closingLines(const std::vector<RouterReport> &reports, const RunFacts &facts);

/// `words` followed by `items` separated by ", ", wrapped to `width` columns at the separators; the lines after the
/// first start with `indent`. An item longer than a line stands on a line of its own. No final line end.
std::string wrappedList(std::string_view words, const std::vector<std::string> &items, std::size_t width,
                        std::string_view indent = "  ");

/// plan's text output for the routers planned (`planned`, reports of the outcome Planned, in the order the routers
/// were named): each distinct list of changes once, in the order of its first router. A list only one router has
/// reads as textLine(); a list several have is "N routers  planned" (or "N routers  up to date") with the changes,
/// then "  on ROUTER, ROUTER, ..." naming each, wrapped to `width`. Ends in a line end unless empty.
std::string planGroups(const std::vector<RouterReport> &planned, std::size_t width);

/// `text` as one word of a POSIX shell command line: as it is when it holds only characters no shell treats
/// specially, otherwise in single quotes (a quote inside as '\''). A word that starts with '-' gets "./" before it
/// when `path` is true, so that no option parser takes a file for an option.
std::string shellWord(std::string_view text, bool path = false);

/// Whether the router may hold other values than before the run: its commit answered, a set reached it, or its
/// outcome says that the whole script (sets included) was handed over.
bool mayHaveChanged(const RouterReport &report);

/// The text of a routers file naming `routers` (each as the operator wrote it, one a line) after a comment line
/// `comment` ("# " is put before it); `notes` (a router -> a note) are written as comments after their router.
/// Reading it back with parseRouterList gives exactly these routers, in this order.
std::string routersFileText(const std::vector<std::string> &routers, std::string_view comment,
                            const std::map<std::string, std::string> &notes = {});

/// Writes `text` to `path` (UTF-8) whole or not at all: to a new file beside it first, which then takes the name
/// `path`, replacing a file that had it. False with `error` saying why (the system's words).
bool replaceFile(const std::string &path, std::string_view text, std::string &error);
