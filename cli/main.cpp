#include "Arguments.h"
#include "Backup.h"
#include "CommandScript.h"
#include "FleetRunner.h"
#include "Password.h"
#include "PortloomVersion.h"
#include "Report.h"
#include "SettingsFile.h"
#include "SystemText.h"
#include "Terminal.h"
#include "TextFile.h"
#include "TypedValues.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int usageError(const std::string &message)
{
    SystemText::write(stderr, "portloom-cli: " + message + "\n");
    return kExitUsage;
}

// The largest backup file read; a backup of the 129 layout keys is a few kilobytes.
constexpr std::size_t kMaxBackupFile = 1 << 20;

// Builds the script the command asks for; false (with the message printed) when the settings refuse it.
// `randomMacs` tells whether the script draws its MAC addresses afresh.
bool buildScript(const CliOptions &options, CommandScript &script, bool &randomMacs)
{
    randomMacs = false;
    if (options.command == CliOptions::Command::Read || options.command == CliOptions::Command::Rollback)
        return true;
    const bool restore = options.command == CliOptions::Command::Restore || options.restoreScript;
    if (restore) {
        BuildDefaultScript(options.reboot, script);
        return true;
    }
    std::string error;
    const std::optional<TWanSettings> settings = readSettingsFile(options.settingsFile, error);
    if (!settings) {
        usageError(error);
        return false;
    }
    const BuildResult result = BuildApplyScript(*settings, script);
    if (!result.accepted) {
        // The settings reader refuses this already; kept so no path can type a refused script.
        usageError(options.settingsFile + ": " + tooManyWansText(result.total));
        return false;
    }
    if (options.waitBackSeconds > 0 && !settings->reboot) {
        usageError("--wait-back waits for the router's return from the reboot, and " + options.settingsFile
                   + " says \"reboot\": false");
        return false;
    }
    randomMacs = settings->randomMac;
    return true;
}

// Reads every backup file of a rollback into a router with its own script: the saved values, the commit and (unless
// --no-reboot) the reboot. False (with the message printed) for the first file that cannot be read or is not a
// backup, before any router is contacted.
bool loadBackups(CliOptions &options)
{
    for (const std::string &name : options.backups) {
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
        std::optional<std::vector<std::string>> lines = setLines(backup->values, error);
        if (!lines) {
            usageError(name + ": " + error);
            return false;
        }
        auto script = std::make_shared<CommandScript>();
        script->slCmd = std::move(*lines);
        script->slCmd.push_back("nvram commit");
        if (options.reboot)
            script->slCmd.push_back("reboot");
        std::string text = backup->router.host;
        if (backup->router.port != kTelnetPort)
            text += ":" + std::to_string(backup->router.port);
        // Two rollbacks of one router at once would type into each other; which one is meant is the operator's call.
        for (std::size_t i = 0; i < options.routers.size(); ++i) {
            if (options.routers[i].address == backup->router) {
                usageError(name + " and " + options.backups[i] + " both hold a backup of " + text
                           + "; roll back one of them at a time");
                return false;
            }
        }
        options.routers.push_back({ text, backup->router, std::move(script), backup->edition });
    }
    return true;
}

// The words the summary uses for a router that reached the command's good outcome.
std::string_view goodWords(const CliOptions &options)
{
    switch (options.command) {
    case CliOptions::Command::Read:
        return "read";
    case CliOptions::Command::Plan:
        return "planned";
    default:
        break;
    }
    if (options.waitBackSeconds > 0)
        return "confirmed after reboot";
    if (options.command == CliOptions::Command::Rollback)
        return "rolled back";
    return options.verify ? "verified" : "succeeded";
}

FleetTask taskOf(CliOptions::Command command)
{
    switch (command) {
    case CliOptions::Command::Read:
        return FleetTask::Read;
    case CliOptions::Command::Plan:
        return FleetTask::Plan;
    case CliOptions::Command::Rollback:
        return FleetTask::Rollback;
    default:
        return FleetTask::Apply;
    }
}

// The single progress line on a terminal's standard error, redrawn in place.
class Progress
{
public:
    explicit Progress(bool shown)
        : m_shown(shown)
    {
    }

    void clear()
    {
        if (m_shown && m_drawn)
            SystemText::write(stderr, "\r\033[K");
        m_drawn = false;
    }

    void draw(int done, int total, int failed)
    {
        if (!m_shown)
            return;
        SystemText::write(stderr, "\r\033[K" + progressLine(done, total, failed));
        m_drawn = true;
    }

private:
    bool m_shown;
    bool m_drawn = false;
};

} // namespace

int main(int argc, char *argv[])
{
    const std::vector<std::string> args = SystemText::arguments(argc, argv);
    if (args.size() == 1 && args[0] == "--version") {
        SystemText::write(stdout, std::string("portloom-cli ") + PORTLOOM_VERSION + "\n");
        return 0;
    }
    std::string error;
    std::optional<CliOptions> options = parseArguments(args, error);
    if (!options)
        return usageError(error);
    if (options->command == CliOptions::Command::Help) {
        return SystemText::write(stdout, helpText()) ? 0 : kExitFailed;
    }

    CommandScript script;
    bool randomMacs = false;
    if (!buildScript(*options, script, randomMacs))
        return kExitUsage;
    if (options->command == CliOptions::Command::Script) {
        // The lines end in CR LF already; nothing may add to them.
        Terminal::binaryStandardOutput();
        std::fwrite(script.sCode.data(), 1, script.sCode.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : kExitFailed;
    }

    if (options->command == CliOptions::Command::Rollback) {
        if (!loadBackups(*options))
            return kExitUsage;
    } else if (!loadRouterFile(*options, error)) {
        return usageError(error);
    }
    const std::optional<std::string> password = obtainPassword(options->passwordFile, error);
    if (!password)
        return usageError(error);

    QCoreApplication app(argc, argv);
    FleetOptions fleetOptions;
    fleetOptions.edition = options->edition;
    fleetOptions.jobs = options->jobs;
    fleetOptions.greetingTimeout = std::chrono::seconds(options->timeoutSeconds);
    fleetOptions.allowPublic = options->allowPublic;
    fleetOptions.task = taskOf(options->command);
    // A rollback always reads the saved values back before it commits them.
    if (options->verify || options->command == CliOptions::Command::Rollback)
        fleetOptions.verifyTimeout = std::chrono::seconds(options->verifyTimeoutSeconds);
    fleetOptions.randomMacs = randomMacs;
    if (options->command != CliOptions::Command::Rollback && !options->backups.empty())
        fleetOptions.backupDirectory = options->backups.front();
    if (options->waitBackSeconds > 0)
        fleetOptions.waitBack = std::chrono::seconds(options->waitBackSeconds);

    Progress progress(Terminal::stderrTakesEscapes());
    const bool json = options->json;
    FleetRunner *runnerPointer = nullptr;
    FleetRunner runner(script, *password, fleetOptions, [&](const RouterReport &report) {
        progress.clear();
        const std::string line = json ? jsonLine(report) : textLine(report);
        SystemText::write(stdout, line + "\n");
        progress.draw(runnerPointer->done(), runnerPointer->total(), runnerPointer->failed());
    });
    runnerPointer = &runner;
    runner.setPublicAddressNotice([&](const std::string &router, const std::string &address) {
        progress.clear();
        const std::string named = router.rfind(address, 0) == 0 ? router : router + " (" + address + ")";
        SystemText::write(stderr,
                          "portloom-cli: warning: " + named
                              + " is not on a local network; telnet sends the password to it in clear text\n");
        progress.draw(runner.done(), runner.total(), runner.failed());
    });
    QObject::connect(&runner, &FleetRunner::finished, &app, [&] {
        progress.clear();
        SystemText::write(stderr, summaryLine(runner.total(), runner.failed(), goodWords(*options)) + "\n");
        app.exit(runner.failed() == 0 ? 0 : kExitFailed);
    });
    progress.draw(0, static_cast<int>(options->routers.size()), 0);
    runner.start(options->routers);
    return QCoreApplication::exec();
}
