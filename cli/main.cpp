#include "Arguments.h"
#include "Backup.h"
#include "Closing.h"
#include "CommandScript.h"
#include "FleetRunner.h"
#include "KeptMacs.h"
#include "Password.h"
#include "PortloomVersion.h"
#include "Process.h"
#include "Report.h"
#include "SettingsFile.h"
#include "SystemText.h"
#include "Terminal.h"
#include "TextFile.h"
#include "TypedValues.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// How often a run looks whether it was interrupted.
constexpr std::chrono::milliseconds kInterruptPoll { 100 };
// Descriptors kept free besides one per connection: name lookups, the event loop's own, the files read.
constexpr int kSpareDescriptors = 32;

int usageError(const std::string &message)
{
    SystemText::write(stderr, "portloom-cli: " + message + "\n");
    return kExitUsage;
}

// Standard output and error as the program writes to them. The first failure on either is said on standard error
// where that still works, and makes the exit status 1; the work goes on, as lost lines are no reason to leave
// routers half done.
class Output
{
public:
    void out(const std::string &text) { check(SystemText::write(stdout, text), "standard output", m_outFailed); }
    void err(const std::string &text) { check(SystemText::write(stderr, text), "standard error", m_errFailed); }
    bool failed() const { return m_outFailed || m_errFailed; }

    // Whether the text form of a script, written as raw bytes, arrived.
    void checkRaw(bool written) { check(written, "standard output", m_outFailed); }

private:
    void check(bool written, const char *stream, bool &failed)
    {
        if (written || failed)
            return;
        failed = true;
        const std::string why = std::strerror(errno);
        if (!m_errFailed)
            err(std::string("portloom-cli: cannot write to ") + stream + " (" + why
                + "); what was to follow is lost\n");
    }

    bool m_outFailed = false;
    bool m_errFailed = false;
};

// Where an empty password came from, as the warning about it says.
std::string emptyPasswordWarning(const CliOptions &options)
{
    const std::string source = !options.passwordFile.empty() ? "the first line of " + options.passwordFile
        : SystemText::environment("PORTLOOM_PASSWORD")       ? std::string("PORTLOOM_PASSWORD")
                                                             : std::string("the prompt");
    return "portloom-cli: warning: the password is empty (" + source
        + "); every router is asked to log in as root without one\n";
}

// The largest backup file read; a backup of the 129 layout keys is a few kilobytes.
constexpr std::size_t kMaxBackupFile = 1 << 20;

// Builds the script the command asks for; false (with the message printed) when the settings refuse it. `randomMacs`
// gets the settings when the script draws random MACs, so that each router can have a draw of its own; `keepMacs`
// says whether a WAN that holds a MAC keeps it (--keep-macs or "randomMac": "keep").
bool buildScript(const CliOptions &options, CommandScript &script, std::optional<TWanSettings> &randomMacs,
                 bool &keepMacs)
{
    if (options.command == CliOptions::Command::Read || options.command == CliOptions::Command::Rollback)
        return true;
    const bool restore = options.command == CliOptions::Command::Restore || options.restoreScript;
    if (restore) {
        BuildDefaultScript(options.reboot, script);
        return true;
    }
    std::string error;
    const std::optional<TWanSettings> settings = readSettingsFile(options.settingsFile, error, &keepMacs);
    if (!settings) {
        usageError(error);
        return false;
    }
    // The settings reader refuses these already; checked again so no path can type a refused script.
    if (const std::optional<SettingsRefusal> refusal = checkSettings(*settings)) {
        usageError(options.settingsFile + ": " + englishRefusal(*refusal, *settings));
        return false;
    }
    // Settings that pass checkSettings are accepted.
    BuildApplyScript(*settings, script);
    if (options.waitBackSeconds > 0 && !settings->reboot) {
        usageError("--wait-back waits for the router's return from the reboot, and " + options.settingsFile
                   + " says \"reboot\": false");
        return false;
    }
    if (options.keepMacs && !settings->randomMac) {
        usageError("--keep-macs keeps random MACs, and " + options.settingsFile + " says \"randomMac\": false");
        return false;
    }
    keepMacs = keepMacs || options.keepMacs;
    if (settings->randomMac)
        randomMacs = settings;
    return true;
}

// An apply that keeps held MACs reads every router first (the layout keys, as `read` does) and gives each router that
// answered a script of its own: the settings' script with the MACs that router holds kept. A router whose read failed
// leaves `routers` and gets nothing typed; its report is returned, as are routers not started after an interrupt.
std::vector<RouterReport> giveKeptMacScripts(std::vector<RouterTarget> &routers, const TWanSettings &settings,
                                             const std::string &password, FleetOptions options)
{
    options.task = SessionTask::Read;
    options.verify = false;
    options.backupDirectory.reset();
    options.limits.waitBack.reset();
    options.scriptForEachRouter = nullptr;
    std::map<std::string, std::vector<ReadValue>> held;
    std::vector<RouterReport> unread;
    const CommandScript none;
    FleetRunner reader(none, password, options, [&](const RouterReport &report) {
        if (report.outcome == RouterReport::Outcome::Read)
            held[report.router] = report.values;
        else
            unread.push_back(report);
    });
    QEventLoop loop;
    QObject::connect(&reader, &FleetRunner::finished, &loop, &QEventLoop::quit);
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, &reader, [&] {
        if (Process::interruptRequested())
            reader.interrupt();
    });
    interruptWatch.start(kInterruptPoll);
    reader.start(routers);
    loop.exec();

    std::vector<RouterTarget> answered;
    for (RouterTarget &target : routers) {
        const auto values = held.find(target.text);
        if (values == held.end())
            continue;
        if (Process::interruptRequested()) {
            RouterReport report;
            report.router = target.text;
            report.outcome = RouterReport::Outcome::NotStarted;
            unread.push_back(report);
            continue;
        }
        CommandScript drawn;
        BuildApplyScript(settings, drawn);
        target.script = std::make_shared<CommandScript>(keepHeldMacs(drawn, values->second));
        answered.push_back(std::move(target));
    }
    routers = std::move(answered);
    return unread;
}

// Reads every backup file of a rollback into a router with its own script: the saved values, the commit and (unless
// --no-reboot) the reboot. False (with the message printed) for the first file that cannot be read or is not a
// backup, or when a router has more than one backup and neither --oldest nor --newest says which, before any router
// is contacted. Fills `files` with the backup file each router is rolled back from.
bool loadBackups(CliOptions &options, std::map<std::string, std::string> &files)
{
    struct Loaded
    {
        std::string name;
        Backup backup;
    };
    // Each router's backups, routers in the order their first file was named.
    std::vector<std::vector<Loaded>> byRouter;
    for (const std::string &name : options.backups) {
        if (isDirectory(name)) {
            usageError(name + " is a directory; name the backup files (" + name + "/*.json)");
            return false;
        }
        std::string error;
        const std::optional<TextFile> file = readTextFile(name, kMaxBackupFile, error);
        if (!file) {
            usageError("cannot read " + name + ": " + error);
            return false;
        }
        if (!file->refusal.empty() || file->truncated) {
            usageError(name + ": " + (file->truncated ? "larger than any backup" : file->refusal));
            return false;
        }
        std::optional<Backup> backup = parseBackup(file->text, name, error);
        if (!backup) {
            usageError(error);
            return false;
        }
        if (!setLines(backup->values, error)) {
            usageError(name + ": " + error);
            return false;
        }
        const auto same = std::find_if(byRouter.begin(), byRouter.end(), [&backup](const std::vector<Loaded> &held) {
            return sameRouterKey(held.front().backup.router) == sameRouterKey(backup->router);
        });
        if (same != byRouter.end())
            same->push_back({ name, std::move(*backup) });
        else
            byRouter.push_back({ { name, std::move(*backup) } });
    }
    const auto routerText = [](const RouterAddress &router) {
        std::string text = router.host;
        if (router.port != kTelnetPort)
            text += ":" + std::to_string(router.port);
        return text;
    };
    const auto fileList = [](const std::vector<const Loaded *> &loaded) {
        std::string list;
        for (const Loaded *one : loaded)
            list += (list.empty() ? "" : ", ") + one->name + " (" + one->backup.time + ")";
        return list;
    };

    // Two rollbacks of one router at once would type into each other: one backup per router, the one the operator
    // names or the one --oldest or --newest picks by the time the backup was taken.
    const bool oldest = options.oldest;
    std::string several;
    std::string ties;
    std::vector<const Loaded *> chosen;
    for (const std::vector<Loaded> &held : byRouter) {
        std::vector<const Loaded *> all;
        for (const Loaded &one : held)
            all.push_back(&one);
        if (held.size() == 1) {
            chosen.push_back(all.front());
            continue;
        }
        const std::string text = routerText(held.front().backup.router);
        if (!options.oldest && !options.newest) {
            several += "\n  " + text + ": " + fileList(all);
            continue;
        }
        // The times are all "YYYY-MM-DDTHH:MM:SSZ", so they sort as text.
        const auto earlier = [](const Loaded *a, const Loaded *b) { return a->backup.time < b->backup.time; };
        const Loaded *pick = oldest ? *std::min_element(all.begin(), all.end(), earlier)
                                    : *std::max_element(all.begin(), all.end(), earlier);
        std::vector<const Loaded *> tied;
        for (const Loaded *one : all) {
            if (one->backup.time == pick->backup.time)
                tied.push_back(one);
        }
        if (tied.size() > 1)
            ties += "\n  " + text + ": " + fileList(tied);
        chosen.push_back(pick);
    }
    if (!several.empty()) {
        usageError("more than one backup of a router; name one backup per router, or give --oldest to roll each "
                   "router back to its oldest backup (what it held before the first apply) or --newest to its latest:"
                   + several);
        return false;
    }
    if (!ties.empty()) {
        usageError(std::string("these backups of a router were taken in the same second, so none of them is the ")
                   + (oldest ? "oldest" : "newest") + "; name the one meant:" + ties);
        return false;
    }
    for (const Loaded *one : chosen) {
        auto script = std::make_shared<CommandScript>(makeScript(one->backup.values, Quoting::Single, options.reboot));
        const std::string text = routerText(one->backup.router);
        files[text] = one->name;
        options.routers.push_back({ text, one->backup.router, one->name, std::move(script), one->backup.edition });
    }
    return true;
}

SessionTask taskOf(CliOptions::Command command)
{
    switch (command) {
    case CliOptions::Command::Read:
        return SessionTask::Read;
    case CliOptions::Command::Plan:
        return SessionTask::Plan;
    case CliOptions::Command::Rollback:
        return SessionTask::Rollback;
    default:
        return SessionTask::Apply;
    }
}

// Writes the routers that did not reach the command's good outcome (failed or not started) to --retry's file, a
// routers file that names exactly them, and says where they went. False, with the reason said, when it cannot be
// written.
bool writeRetry(const CliOptions &options, const std::vector<RouterReport> &reports,
                const std::map<std::string, std::string> &rollbackFiles, Output &output)
{
    std::vector<std::string> routers;
    for (const RouterReport &report : reports) {
        if (!report.succeeded())
            routers.push_back(report.router);
    }
    const char *const command = options.command == CliOptions::Command::Restore ? "restore"
        : options.command == CliOptions::Command::Read                          ? "read"
        : options.command == CliOptions::Command::Plan                          ? "plan"
        : options.command == CliOptions::Command::Rollback                      ? "rollback"
                                                                                : "apply";
    std::string comment = "the " + std::to_string(routers.size()) + " of " + std::to_string(reports.size())
        + " routers of portloom-cli " + command + " at " + utcTime(std::chrono::system_clock::now())
        + " that failed or were not started";
    // rollback takes its routers from backup files: each router's file follows it.
    if (options.command == CliOptions::Command::Rollback)
        comment += "; after each, the backup it was rolled back from";
    std::string error;
    if (!replaceFile(options.retryFile,
                     routersFileText(routers, comment,
                                     options.command == CliOptions::Command::Rollback
                                         ? rollbackFiles
                                         : std::map<std::string, std::string>()),
                     error)) {
        output.err("portloom-cli: cannot write the routers to retry to " + options.retryFile + ": " + error + "\n");
        return false;
    }
    output.err(routers.empty() ? "nothing to retry; " + options.retryFile + " names no router\n"
                               : "the "
                       + (routers.size() == 1 ? std::string("router") : std::to_string(routers.size()) + " routers")
                       + " to retry: " + options.retryFile + "\n");
    return true;
}

// The single progress line on a terminal's standard error, redrawn in place.
class Progress
{
public:
    Progress(bool shown, Output &output)
        : m_shown(shown)
        , m_output(output)
    {
    }

    void clear()
    {
        if (m_shown && m_drawn)
            m_output.err("\r\033[K");
        m_drawn = false;
    }

    void draw(int done, int total, int failed)
    {
        if (!m_shown)
            return;
        m_output.err("\r\033[K" + progressLine(done, total, failed));
        m_drawn = true;
    }

private:
    bool m_shown;
    Output &m_output;
    bool m_drawn = false;
};

} // namespace

int main(int argc, char *argv[])
{
    Process::guardStandardStreams();
    Output output;
    const std::vector<std::string> args = SystemText::arguments(argc, argv);
    if (args.size() == 1 && args[0] == "--version") {
        output.out(std::string("portloom-cli ") + PORTLOOM_VERSION + "\n");
        return output.failed() ? kExitFailed : 0;
    }
    std::string error;
    std::optional<CliOptions> options = parseArguments(args, error);
    if (!options)
        return usageError(error);
    if (options->command == CliOptions::Command::Help) {
        output.out(helpText());
        return output.failed() ? kExitFailed : 0;
    }

    CommandScript script;
    std::optional<TWanSettings> randomMacs;
    bool keepMacs = false;
    if (!buildScript(*options, script, randomMacs, keepMacs))
        return kExitUsage;
    if (options->command == CliOptions::Command::Script) {
        // The lines end in CR LF already; nothing may add to them.
        Terminal::binaryStandardOutput();
        const bool written = std::fwrite(script.sCode.data(), 1, script.sCode.size(), stdout) == script.sCode.size();
        output.checkRaw(std::fflush(stdout) == 0 && written);
        return output.failed() ? kExitFailed : 0;
    }

    std::map<std::string, std::string> rollbackFiles;
    if (options->command == CliOptions::Command::Rollback) {
        if (!loadBackups(*options, rollbackFiles))
            return kExitUsage;
    } else if (!loadRouterFile(*options, error)) {
        return usageError(error);
    } else if (!options->backups.empty() && !prepareBackupDirectory(options->backups.front(), error)) {
        return usageError(error);
    }
    for (const std::string &warning : dropRepeatedRouters(options->routers))
        output.err("portloom-cli: warning: " + warning + "\n");
    // The routers as named, for the closing lines and the retry file, which list them in this order.
    std::map<std::string, std::size_t> namedAt;
    for (const RouterTarget &target : options->routers)
        namedAt.emplace(target.text, namedAt.size());
    const std::optional<std::string> password = obtainPassword(options->passwordFile, error);
    if (!password)
        return usageError(error);
    if (password->empty())
        output.err(emptyPasswordWarning(*options));

    QCoreApplication app(argc, argv);
    FleetOptions fleetOptions;
    fleetOptions.edition = options->edition;
    fleetOptions.jobs = options->jobs;
    fleetOptions.limits.greeting = std::chrono::seconds(options->timeoutSeconds);
    fleetOptions.allowPublic = options->allowPublic;
    fleetOptions.task = taskOf(options->command);
    // A rollback always reads the saved values back before it commits them.
    fleetOptions.verify = options->verify || options->command == CliOptions::Command::Rollback;
    fleetOptions.limits.readBackSilence = std::chrono::seconds(options->verifyTimeoutSeconds);
    fleetOptions.randomMacs = randomMacs.has_value() && !keepMacs;
    fleetOptions.keepMacs = keepMacs;
    if (options->command != CliOptions::Command::Rollback && !options->backups.empty())
        fleetOptions.backupDirectory = options->backups.front();
    if (options->waitBackSeconds > 0)
        fleetOptions.limits.waitBack = std::chrono::seconds(options->waitBackSeconds);
    fleetOptions.interruptRequested = &Process::interruptRequested;
    // Each router's random MACs are its own: routers on one upstream must not clash.
    if (randomMacs)
        fleetOptions.scriptForEachRouter = [settings = *randomMacs] {
            CommandScript own;
            BuildApplyScript(settings, own);
            return own;
        };
    // No more connections at once than there are descriptors for; the other routers wait their turn.
    Process::raiseDescriptorLimit();
    if (const std::optional<int> left = Process::descriptorsLeft()) {
        const int allowed = std::max(1, *left - kSpareDescriptors);
        if (allowed < fleetOptions.jobs && allowed < static_cast<int>(options->routers.size()))
            output.err("portloom-cli: warning: only " + std::to_string(allowed) + " routers are worked on at once, not "
                       + std::to_string(fleetOptions.jobs) + ": the system allows no more open connections\n");
        fleetOptions.jobs = std::min(fleetOptions.jobs, allowed);
    }

    // The first Ctrl+C stops the run with every router accounted for; a second one ends the program at once.
    Process::catchFirstInterrupt();
    // Routers whose MACs could not be read are reported with the others, first.
    const std::vector<RouterReport> unread = keepMacs && options->command == CliOptions::Command::Apply
        ? giveKeptMacScripts(options->routers, *randomMacs, *password, fleetOptions)
        : std::vector<RouterReport>();
    const int unreadCount = static_cast<int>(unread.size());

    Progress progress(Terminal::stderrTakesEscapes(), output);
    const bool json = options->json;
    if (options->trace)
        fleetOptions.trace = [&](const std::string &line) {
            progress.clear();
            output.err("portloom-cli: trace: " + line + "\n");
        };
    FleetRunner *runnerPointer = nullptr;
    // Every report, for the closing lines; in text, plan's are shown there too, each list of changes once.
    std::vector<RouterReport> reports;
    const bool groupPlans = !json && fleetOptions.task == SessionTask::Plan;
    const auto show = [&](const RouterReport &report) {
        reports.push_back(report);
        if (groupPlans && report.outcome == RouterReport::Outcome::Planned)
            return;
        output.out((json ? jsonLine(report) : textLine(report)) + "\n");
    };
    FleetRunner runner(script, *password, fleetOptions, [&](const RouterReport &report) {
        progress.clear();
        show(report);
        progress.draw(runnerPointer->done() + unreadCount, runnerPointer->total() + unreadCount,
                      runnerPointer->failed() + unreadCount);
    });
    runnerPointer = &runner;
    runner.setPublicAddressNotice([&](const std::string &router, const std::string &address) {
        progress.clear();
        const std::string named = router.rfind(address, 0) == 0 ? router : router + " (" + address + ")";
        output.err("portloom-cli: warning: " + named
                   + " is not on a local network; telnet sends the password to it in clear text\n");
        progress.draw(runner.done() + unreadCount, runner.total() + unreadCount, runner.failed() + unreadCount);
    });
    QObject::connect(&runner, &FleetRunner::finished, &app, [&] {
        progress.clear();
        const auto position = [&namedAt](const RouterReport &report) {
            const auto at = namedAt.find(report.router);
            return at == namedAt.end() ? namedAt.size() : at->second;
        };
        std::stable_sort(reports.begin(), reports.end(),
                         [&](const RouterReport &a, const RouterReport &b) { return position(a) < position(b); });
        RunFacts facts;
        facts.good = wordingOf(successOf(fleetOptions)).text;
        facts.plan = fleetOptions.task == SessionTask::Plan;
        facts.rollback = fleetOptions.task == SessionTask::Rollback;
        facts.backupDirectory = fleetOptions.backupDirectory;
        facts.rollbackFiles = rollbackFiles;
        facts.width = static_cast<std::size_t>(std::max(40, Terminal::stderrColumns().value_or(80)));
        if (groupPlans) {
            std::vector<RouterReport> planned;
            for (const RouterReport &report : reports) {
                if (report.outcome == RouterReport::Outcome::Planned)
                    planned.push_back(report);
            }
            output.out(planGroups(planned, facts.width));
        }
        output.err(fleetSummary(reports, facts) + "\n" + closingLines(reports, facts));
        bool retryWritten = true;
        if (!options->retryFile.empty())
            retryWritten = writeRetry(*options, reports, rollbackFiles, output);
        const bool allGood = std::all_of(reports.begin(), reports.end(),
                                         [](const RouterReport &report) { return report.succeeded(); });
        app.exit(allGood && retryWritten && !output.failed() ? 0 : kExitFailed);
    });
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, &runner, [&] {
        if (Process::interruptRequested())
            runner.interrupt();
    });
    interruptWatch.start(kInterruptPoll);
    for (const RouterReport &report : unread)
        show(report);
    progress.draw(unreadCount, static_cast<int>(options->routers.size()) + unreadCount, unreadCount);
    runner.start(options->routers);
    return QCoreApplication::exec();
}
