#include "Arguments.h"
#include "Backup.h"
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
// backup, before any router is contacted.
bool loadBackups(CliOptions &options)
{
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
        const std::optional<Backup> backup = parseBackup(file->text, name, error);
        if (!backup) {
            usageError(error);
            return false;
        }
        if (!setLines(backup->values, error)) {
            usageError(name + ": " + error);
            return false;
        }
        auto script = std::make_shared<CommandScript>(makeScript(backup->values, Quoting::Single, options.reboot));
        std::string text = backup->router.host;
        if (backup->router.port != kTelnetPort)
            text += ":" + std::to_string(backup->router.port);
        // Two rollbacks of one router at once would type into each other; which one is meant is the operator's call.
        for (std::size_t i = 0; i < options.routers.size(); ++i) {
            if (sameRouterKey(options.routers[i].address) == sameRouterKey(backup->router)) {
                usageError(name + " and " + options.backups[i] + " both hold a backup of " + text
                           + "; roll back one of them at a time");
                return false;
            }
        }
        options.routers.push_back({ text, backup->router, name, std::move(script), backup->edition });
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

// What is said after the summary of an interrupted run.
// `reads`: the command only reads (read, plan), so nothing can be left uncommitted.
std::string interruptedSummary(const std::vector<std::string> &uncommitted, int notStarted, bool reads)
{
    std::string text = "portloom-cli: interrupted: ";
    if (uncommitted.empty()) {
        text += reads ? "no read was left unfinished" : "no router was left uncommitted";
    } else {
        text += std::to_string(uncommitted.size()) + (uncommitted.size() == 1 ? " router was" : " routers were")
            + (reads ? (uncommitted.size() == 1 ? " in progress, its read not done:"
                                                : " in progress, their reads not done:")
                     : " in progress and left uncommitted:");
        for (std::size_t i = 0; i < uncommitted.size(); ++i)
            text += (i == 0 ? " " : ", ") + uncommitted[i];
    }
    return text + "; " + std::to_string(notStarted) + " not started\n";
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

    if (options->command == CliOptions::Command::Rollback) {
        if (!loadBackups(*options))
            return kExitUsage;
    } else if (!loadRouterFile(*options, error)) {
        return usageError(error);
    } else if (!options->backups.empty() && !prepareBackupDirectory(options->backups.front(), error)) {
        return usageError(error);
    }
    for (const std::string &warning : dropRepeatedRouters(options->routers))
        output.err("portloom-cli: warning: " + warning + "\n");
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
    std::vector<std::string> uncommitted;
    int notStarted = 0;
    FleetRunner runner(script, *password, fleetOptions, [&](const RouterReport &report) {
        progress.clear();
        const std::string line = json ? jsonLine(report) : textLine(report);
        output.out(line + "\n");
        if (report.outcome == RouterReport::Outcome::Interrupted
            || report.outcome == RouterReport::Outcome::ReadInterrupted)
            uncommitted.push_back(report.router);
        notStarted += report.outcome == RouterReport::Outcome::NotStarted ? 1 : 0;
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
        output.err(summaryLine(runner.total() + unreadCount, runner.failed() + unreadCount,
                               wordingOf(successOf(fleetOptions)).text)
                   + "\n");
        if (Process::interruptRequested())
            output.err(
                interruptedSummary(uncommitted, notStarted,
                                   fleetOptions.task == SessionTask::Read || fleetOptions.task == SessionTask::Plan));
        app.exit(runner.failed() + unreadCount == 0 && !output.failed() ? 0 : kExitFailed);
    });
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, &runner, [&] {
        if (Process::interruptRequested())
            runner.interrupt();
    });
    interruptWatch.start(kInterruptPoll);
    for (const RouterReport &report : unread) {
        output.out((json ? jsonLine(report) : textLine(report)) + "\n");
        notStarted += report.outcome == RouterReport::Outcome::NotStarted ? 1 : 0;
    }
    progress.draw(unreadCount, static_cast<int>(options->routers.size()) + unreadCount, unreadCount);
    runner.start(options->routers);
    return QCoreApplication::exec();
}
