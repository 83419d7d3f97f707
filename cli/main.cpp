#include "Arguments.h"
#include "CommandScript.h"
#include "FleetRunner.h"
#include "Password.h"
#include "PortloomVersion.h"
#include "Report.h"
#include "SettingsFile.h"
#include "SystemText.h"
#include "Terminal.h"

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

// Builds the script the command asks for; false (with the message printed) when the settings refuse it.
bool buildScript(const CliOptions &options, CommandScript &script)
{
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
    return true;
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
    if (!buildScript(*options, script))
        return kExitUsage;
    if (options->command == CliOptions::Command::Script) {
        // The lines end in CR LF already; nothing may add to them.
        Terminal::binaryStandardOutput();
        std::fwrite(script.sCode.data(), 1, script.sCode.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : kExitFailed;
    }

    if (!loadRouterFile(*options, error))
        return usageError(error);
    const std::optional<std::string> password = obtainPassword(options->passwordFile, error);
    if (!password)
        return usageError(error);

    QCoreApplication app(argc, argv);
    FleetOptions fleetOptions;
    fleetOptions.edition = options->edition;
    fleetOptions.jobs = options->jobs;
    fleetOptions.greetingTimeout = std::chrono::seconds(options->timeoutSeconds);
    fleetOptions.allowPublic = options->allowPublic;
    if (options->verify)
        fleetOptions.verifyTimeout = std::chrono::seconds(options->verifyTimeoutSeconds);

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
        SystemText::write(stderr, summaryLine(runner.total(), runner.failed(), options->verify) + "\n");
        app.exit(runner.failed() == 0 ? 0 : kExitFailed);
    });
    progress.draw(0, static_cast<int>(options->routers.size()), 0);
    runner.start(options->routers);
    return QCoreApplication::exec();
}
