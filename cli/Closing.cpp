#include "Closing.h"

#include "NewFile.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

using Outcome = RouterReport::Outcome;

// One line of the closing lines: the routers that ended alike, in the order of the reports.
struct Group
{
    std::size_t rank; ///< where the line stands: the outcome's place, then the finer split within it
    std::string label;
    std::vector<std::string> routers;
};

// What a failed report is counted and listed as. An interrupted router is told apart by whether a set reached it,
// one interrupted while it rebooted by whether its commit had answered.
std::pair<std::size_t, std::string> failedGroupOf(const RouterReport &report)
{
    const std::size_t place = std::size_t(report.outcome) * 2;
    if (report.outcome == Outcome::InterruptedWaiting && report.committed)
        return { place, "committed, then " + outcomeText(report) };
    if (report.outcome == Outcome::Interrupted && !report.setTyped)
        return { place + 1, outcomeText(report) };
    return { place, outcomeText(report) };
}

std::vector<Group> failedGroups(const std::vector<RouterReport> &reports)
{
    std::vector<Group> groups;
    for (const RouterReport &report : reports) {
        if (report.succeeded())
            continue;
        // A pair, not a structured binding: clang 14 does not let a lambda capture a binding.
        std::pair<std::size_t, std::string> found = failedGroupOf(report);
        const auto group = std::find_if(groups.begin(), groups.end(),
                                        [&found](const Group &g) { return g.label == found.second; });
        if (group != groups.end())
            group->routers.push_back(report.router);
        else
            groups.push_back({ found.first, std::move(found.second), { report.router } });
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.rank < b.rank; });
    return groups;
}

std::string count(std::size_t n, std::string_view words)
{
    return std::to_string(n) + " " + std::string(words);
}

std::filesystem::path systemPath(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A comment of a routers file holds no line end.
std::string oneLine(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// "portloom-cli rollback --backup FILE FILE ..."
std::string rollbackCommand(const std::vector<std::string> &files)
{
    std::string command = "portloom-cli rollback --backup";
    for (const std::string &file : files)
        command += " " + shellWord(file, true);
    return command;
}

} // namespace

std::string fleetSummary(const std::vector<RouterReport> &reports, const RunFacts &facts)
{
    const std::size_t total = reports.size();
    std::size_t failed = 0;
    std::size_t upToDate = 0;
    for (const RouterReport &report : reports) {
        failed += report.succeeded() ? 0 : 1;
        upToDate += report.succeeded() && report.outcome == Outcome::Planned && report.plan.upToDate() ? 1 : 0;
    }
    // plan's good outcome is told apart: the routers an apply would change and those it would leave alone.
    std::string line = facts.plan ? std::to_string(total) + (total == 1 ? " router: " : " routers: ")
            + count(total - failed - upToDate, "would change") + ", " + count(upToDate, "up to date") + ", "
            + count(failed, "failed")
                                  : summaryLine(int(total), int(failed), facts.good);
    if (failed == 0)
        return line;
    std::string breakdown;
    for (const Group &group : failedGroups(reports))
        breakdown += (breakdown.empty() ? "" : "; ") + count(group.routers.size(), group.label);
    return line + " (" + breakdown + ")";
}

std::string closingLines(const std::vector<RouterReport> &reports, const RunFacts &facts)
{
    std::string text;
    for (const Group &group : failedGroups(reports))
        text += wrappedList(group.label + ":", group.routers, facts.width) + "\n";

    if (facts.backupDirectory) {
        text += "backups: " + *facts.backupDirectory + "\n";
        std::vector<std::string> files;
        for (const RouterReport &report : reports) {
            if (!report.backupFile.empty() && mayHaveChanged(report))
                files.push_back(report.backupFile);
        }
        if (!files.empty())
            text += "to roll back the "
                + (files.size() == 1 ? std::string("router that committed or was typed a set")
                                     : count(files.size(), "routers that committed or were typed a set"))
                + ":\n  " + rollbackCommand(files) + "\n";
    }

    if (facts.rollback) {
        std::vector<std::string> files;
        for (const RouterReport &report : reports) {
            const auto file = facts.rollbackFiles.find(report.router);
            if (!report.succeeded() && file != facts.rollbackFiles.end())
                files.push_back(file->second);
        }
        if (!files.empty())
            text += "to roll back the " + (files.size() == 1 ? std::string("router") : count(files.size(), "routers"))
                + " that failed again:\n  " + rollbackCommand(files) + "\n";
    }
    return text;
}

std::string wrappedList(std::string_view words, const std::vector<std::string> &items, std::size_t width,
                        std::string_view indent)
{
    std::string text;
    std::string line(words);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string piece = items[i] + (i + 1 < items.size() ? "," : "");
        const bool lineHasRoom = line.size() + 1 + piece.size() <= width;
        const bool lineHoldsNothing = line.empty() || line == indent;
        if (!lineHasRoom && !lineHoldsNothing) {
            text += line + "\n";
            line = std::string(indent) + piece;
        } else {
            line += (lineHoldsNothing ? "" : " ") + piece;
        }
    }
    return text + line;
}

std::string shellWord(std::string_view text, bool path)
{
    static constexpr std::string_view kPlain
        = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
    std::string word = path && !text.empty() && text.front() == '-' ? "./" + std::string(text) : std::string(text);
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string planGroups(const std::vector<RouterReport> &planned, std::size_t width)
{
    struct PlanGroup
    {
        std::string whole; ///< every change and the count of fresh MACs, however many the text shows
        std::string changes; ///< textLine's lines after the router's own, each with its line start
        std::vector<const RouterReport *> reports;
    };
    std::vector<PlanGroup> groups;
    for (const RouterReport &report : planned) {
        // Plans alike in the changes the text shows may differ in those it leaves out: the JSON holds them all.
        RouterReport unnamed = report;
        unnamed.router.clear();
        std::string whole = jsonLine(unnamed);
        const auto group
            = std::find_if(groups.begin(), groups.end(), [&whole](const PlanGroup &g) { return g.whole == whole; });
        if (group != groups.end()) {
            group->reports.push_back(&report);
            continue;
        }
        const std::string line = textLine(report);
        const std::size_t end = line.find('\n');
        groups.push_back(
            { std::move(whole), end == std::string::npos ? std::string() : line.substr(end), { &report } });
    }
    std::string text;
    for (const PlanGroup &group : groups) {
        if (group.reports.size() == 1) {
            text += textLine(*group.reports.front()) + "\n";
            continue;
        }
        std::vector<std::string> routers;
        for (const RouterReport *report : group.reports)
            routers.push_back(report->router);
        const bool upToDate = group.reports.front()->plan.upToDate();
        text += count(routers.size(), "routers  ") + (upToDate ? "up to date" : "planned" + group.changes) + "\n"
            + wrappedList("  on", routers, width, "    ") + "\n";
    }
    return text;
}

bool mayHaveChanged(const RouterReport &report)
{
    if (report.committed || report.setTyped)
        return true;
    switch (report.outcome) {
    // The whole script was handed over: every set with it.
    case Outcome::Succeeded:
    case Outcome::Verified:
    case Outcome::NotVerified:
    case Outcome::Reverted:
    case Outcome::RevertFailed:
    case Outcome::CommitFailed:
    case Outcome::CommitFailedReverted:
    case Outcome::CommitFailedRevertFailed:
    case Outcome::CommitUnknown:
    case Outcome::RolledBack:
    case Outcome::Confirmed:
    case Outcome::LostAtReboot:
    case Outcome::NotBack:
    case Outcome::NotRebooted:
    case Outcome::NoRebootSeen:
    case Outcome::InterruptedWaiting:
        return true;
    default:
        return false;
    }
}

std::string routersFileText(const std::vector<std::string> &routers, std::string_view comment,
                            const std::map<std::string, std::string> &notes)
{
    std::string text = "# " + oneLine(std::string(comment)) + "\n";
    for (const std::string &router : routers) {
        text += router;
        if (const auto note = notes.find(router); note != notes.end())
            text += "  # " + oneLine(note->second);
        text += "\n";
    }
    return text;
}

bool replaceFile(const std::string &path, std::string_view text, std::string &error)
{
    // The new file is written whole under a name of its own first, so that the file at `path` is always either the
    // old one or the new one, never a part.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = path + ".new-" + std::to_string(random());
        switch (writeNewFile(temporary, text, error)) {
        case NewFileResult::Exists:
            continue;
        case NewFileResult::Failed:
            return false;
        case NewFileResult::Written:
            break;
        }
        std::error_code code;
        std::filesystem::rename(systemPath(temporary), systemPath(path), code);
        if (!code)
            return true;
        error = code.message();
        std::filesystem::remove(systemPath(temporary), code);
        return false;
    }
    error = "no free name for a new file beside it";
    return false;
}
