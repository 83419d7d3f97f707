#include "Arguments.h"
#include "CommandScript.h"
#include "FleetRunner.h"
#include "Password.h"
#include "PortloomVersion.h"
#include "Report.h"
#include "SettingsFile.h"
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
    std::fprintf(stderr, "portloom-cli: %s\n", message.c_str());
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
            std::fputs("\r\033[K", stderr);
        m_drawn = false;
    }

    void draw(int done, int total, int failed)
    {
        if (!m_shown)
            return;
        std::fprintf(stderr, "\r\033[K%s", progressLine(done, total, failed).c_str());
        std::fflush(stderr);
        m_drawn = true;
    }

private:
    bool m_shown;
    bool m_drawn = false;
};

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("portloom-cli %s\n", PORTLOOM_VERSION);
        return 0;
    }
    std::string error;
    std::optional<CliOptions> options = parseArguments(args, error);
    if (!options)
        return usageError(error);
    if (options->command == CliOptions::Command::Help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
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

    Progress progress(Terminal::stderrIsTerminal());
    const bool json = options->json;
    FleetRunner *runnerPointer = nullptr;
    FleetRunner runner(script, *password, fleetOptions, [&](const RouterReport &report) {
        progress.clear();
        const std::string line = json ? jsonLine(report) : textLine(report);
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
        progress.draw(runnerPointer->done(), runnerPointer->total(), runnerPointer->failed());
    });
    runnerPointer = &runner;
    runner.setPublicAddressNotice([&](const std::string &router, const std::string &address) {
        progress.clear();
        const std::string named = router.rfind(address, 0) == 0 ? router : router + " (" + address + ")";
        std::fprintf(stderr,
                     "portloom-cli: warning: %s is not on a local network; telnet sends the password to it in clear "
                     "text\n",
                     named.c_str());
        progress.draw(runner.done(), runner.total(), runner.failed());
    });
    QObject::connect(&runner, &FleetRunner::finished, &app, [&] {
        progress.clear();
        std::fprintf(stderr, "%s\n", summaryLine(runner.total(), runner.failed(), options->verify).c_str());
        app.exit(runner.failed() == 0 ? 0 : kExitFailed);
    });
    progress.draw(0, static_cast<int>(options->routers.size()), 0);
    runner.start(options->routers);
    return QCoreApplication::exec();
}
