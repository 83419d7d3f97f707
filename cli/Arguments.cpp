#include "Arguments.h"

#include "JsonReader.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool parseWhole(std::string_view text, int low, int high, int &out)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool addRouter(std::string_view text, std::vector<RouterTarget> &routers)
{
    const std::optional<RouterAddress> address = ParseRouterAddress(text);
    if (!address)
        return false;
    std::string trimmed(text);
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    routers.push_back({ trimmed, *address });
    return true;
}

struct OptionUse
{
    bool settings = false, restore = false, noReboot = false, router = false, routers = false, edition = false,
         jobs = false, json = false, timeout = false, passwordFile = false, verify = false, verifyTimeout = false,
         allowPublic = false;
};

} // namespace

std::optional<CliOptions> ParseArguments(const std::vector<std::string> &args, std::string &error)
{
    CliOptions options;
    OptionUse used;
    std::size_t i = 0;
    const auto fail = [&error](std::string message) {
        error = std::move(message) + " (see portloom-cli --help)";
        return std::nullopt;
    };

    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h") {
            options.command = CliOptions::Command::Help;
            return options;
        }
    }
    if (args.empty())
        return fail("no command given; the commands are apply, restore and script");
    const std::string &command = args[i++];
    if (command == "apply")
        options.command = CliOptions::Command::Apply;
    else if (command == "restore")
        options.command = CliOptions::Command::Restore;
    else if (command == "script")
        options.command = CliOptions::Command::Script;
    else
        return fail("unknown command \"" + command + "\"; the commands are apply, restore and script");

    while (i < args.size()) {
        std::string name = args[i++];
        std::optional<std::string> inlineValue;
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        const auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i < args.size())
                return args[i++];
            return std::nullopt;
        };
        const auto once = [&](bool &flag) {
            const bool first = !flag;
            flag = true;
            return first;
        };
        const auto flagOnly = [&]() { return !inlineValue.has_value(); };

        if (name == "--password" || name == "-p") {
            return fail("the password is never taken from the command line, where other users can read it; set "
                        "PORTLOOM_PASSWORD, use --password-file FILE, or answer the prompt on a terminal");
        } else if (name == "--settings") {
            const auto v = value();
            if (!v || v->empty())
                return fail("--settings needs a file name");
            if (!once(used.settings))
                return fail("--settings given twice");
            options.settingsFile = *v;
        } else if (name == "--router") {
            const auto v = value();
            if (!v)
                return fail("--router needs an address (HOST or HOST:PORT)");
            if (!addRouter(*v, options.routers))
                return fail("--router \"" + *v
                            + "\" is not a router address; allowed: HOST or HOST:PORT, port 1..65535");
            used.router = true;
        } else if (name == "--routers") {
            const auto v = value();
            if (!v || v->empty())
                return fail("--routers needs a file name");
            if (!once(used.routers))
                return fail("--routers given twice");
            options.routersFile = *v;
        } else if (name == "--edition") {
            const auto v = value();
            if (!once(used.edition))
                return fail("--edition given twice");
            if (v == "1.8")
                options.edition = Edition::V1_8;
            else if (v == "1.6")
                options.edition = Edition::V1_6;
            else
                return fail("--edition must be 1.8 or 1.6");
        } else if (name == "--jobs") {
            const auto v = value();
            if (!once(used.jobs))
                return fail("--jobs given twice");
            if (!v || !parseWhole(*v, 1, kMaxJobs, options.jobs))
                return fail("--jobs must be a whole number from 1 to " + std::to_string(kMaxJobs));
        } else if (name == "--timeout") {
            const auto v = value();
            if (!once(used.timeout))
                return fail("--timeout given twice");
            if (!v || !parseWhole(*v, 1, kMaxTimeoutSeconds, options.timeoutSeconds))
                return fail("--timeout must be a whole number of seconds from 1 to "
                            + std::to_string(kMaxTimeoutSeconds));
        } else if (name == "--verify-timeout") {
            const auto v = value();
            if (!once(used.verifyTimeout))
                return fail("--verify-timeout given twice");
            if (!v || !parseWhole(*v, 1, kMaxTimeoutSeconds, options.verifyTimeoutSeconds))
                return fail("--verify-timeout must be a whole number of seconds from 1 to "
                            + std::to_string(kMaxTimeoutSeconds));
        } else if (name == "--verify" && flagOnly()) {
            options.verify = true;
            used.verify = true;
        } else if (name == "--password-file") {
            const auto v = value();
            if (!v || v->empty())
                return fail("--password-file needs a file name");
            if (!once(used.passwordFile))
                return fail("--password-file given twice");
            options.passwordFile = *v;
        } else if (name == "--allow-public" && flagOnly()) {
            options.allowPublic = true;
            used.allowPublic = true;
        } else if (name == "--json" && flagOnly()) {
            options.json = true;
            used.json = true;
        } else if (name == "--restore" && flagOnly()) {
            options.restoreScript = true;
            used.restore = true;
        } else if (name == "--no-reboot" && flagOnly()) {
            options.reboot = false;
            used.noReboot = true;
        } else if (name.rfind("-", 0) == 0) {
            return fail("unknown option \"" + name + "\"");
        } else {
            return fail("unexpected argument \"" + name + "\"");
        }
    }

    const bool contacts = options.command != CliOptions::Command::Script;
    const auto refuse = [&](bool given, const char *option, const char *where) -> bool {
        if (!given)
            return false;
        error = std::string(option) + " does not go with " + where + " (see portloom-cli --help)";
        return true;
    };
    switch (options.command) {
    case CliOptions::Command::Apply:
        if (!used.settings)
            return fail("apply needs --settings FILE");
        if (refuse(used.restore, "--restore", "apply")
            || refuse(used.noReboot, "--no-reboot", "apply; say \"reboot\": false in the settings file"))
            return std::nullopt;
        break;
    case CliOptions::Command::Restore:
        if (refuse(used.settings, "--settings", "restore, which writes the factory assignment")
            || refuse(used.restore, "--restore", "restore"))
            return std::nullopt;
        break;
    case CliOptions::Command::Script:
        if (used.settings == used.restore)
            return fail("script needs either --settings FILE or --restore");
        if (refuse(used.noReboot && !used.restore, "--no-reboot",
                   "script --settings; say \"reboot\": false in the settings file"))
            return std::nullopt;
        for (const auto &[given, option] : { std::pair { used.router, "--router" },
                                             { used.routers, "--routers" },
                                             { used.edition, "--edition" },
                                             { used.jobs, "--jobs" },
                                             { used.json, "--json" },
                                             { used.timeout, "--timeout" },
                                             { used.passwordFile, "--password-file" },
                                             { used.verify, "--verify" },
                                             { used.verifyTimeout, "--verify-timeout" },
                                             { used.allowPublic, "--allow-public" } }) {
            if (refuse(given, option, "script, which contacts no router"))
                return std::nullopt;
        }
        break;
    case CliOptions::Command::Help:
        break;
    }
    if (used.verifyTimeout && !used.verify && options.command != CliOptions::Command::Script)
        return fail("--verify-timeout limits the read-back of --verify; give --verify too");
    if (contacts && !used.router && !used.routers)
        return fail("no router named; give --router HOST[:PORT] or --routers FILE");
    return options;
}

bool ParseRouterList(std::string_view text, std::string_view fileName, std::vector<RouterTarget> &routers,
                     std::string &error)
{
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = line.substr(0, line.find('#'));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        if (!addRouter(line, routers)) {
            error = std::string(fileName) + ":" + std::to_string(lineNumber) + ": " + QuoteJson(line)
                + " is not a router address; allowed: HOST or HOST:PORT, port 1..65535";
            return false;
        }
    }
    return true;
}

bool LoadRouterFile(CliOptions &options, std::string &error)
{
    if (!options.routersFile.empty()) {
        const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(options.routersFile.c_str(), "rb"),
                                                                    &std::fclose);
        if (!file) {
            error = "cannot read " + options.routersFile + ": " + std::strerror(errno);
            return false;
        }
        std::string text;
        char buffer[64 * 1024];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
            text.append(buffer, n);
        if (std::ferror(file.get())) {
            error = "cannot read " + options.routersFile + ": " + std::strerror(errno);
            return false;
        }
        if (!ParseRouterList(text, options.routersFile, options.routers, error))
            return false;
    }
    if (options.routers.empty()) {
        error = options.routersFile + ": names no router";
        return false;
    }
    return true;
}

std::string HelpText()
{
    return R"(portloom-cli: applies a WAN layout to WAYOS routers over telnet, one router or a whole fleet at once.

Usage:
  portloom-cli apply --settings FILE (--router HOST[:PORT] | --routers FILE)... [options]
  portloom-cli restore [--no-reboot] (--router HOST[:PORT] | --routers FILE)... [options]
  portloom-cli script --settings FILE
  portloom-cli script --restore [--no-reboot]
  portloom-cli --help
  portloom-cli --version

Commands:
  apply       build the script from the settings file and type it into every router named
  restore     write the factory assignment (WAN w on adapter w + 1, all 64 WANs)
  script      print the script's text form (CR LF line ends) and contact nothing

Options:
  --settings FILE       the settings file (JSON, below)
  --router HOST[:PORT]  a router to work on (port 23 when none is given); may repeat
  --routers FILE        one address per line; blank lines and '#' comments are ignored
  --no-reboot           restore without the closing reboot
  --edition 1.8|1.6     greeting markers of that edition (default 1.8)
  --jobs N              routers worked on at once, 1..1024 (default 16)
  --timeout SECONDS     per router, from the connection being made to the shell's greeting (default 60);
                        making the connection is limited to 21 s of its own
  --verify              read every value back before "nvram commit"; commit (and reboot) only when all match
  --verify-timeout SECONDS
                        how long the read-back may take (default 30)
  --json                one JSON object per router instead of a line of text
  --password-file FILE  read the password from the first line of FILE
  --allow-public        also connect to routers outside the local networks (loopback, 10/8, 172.16/12,
                        192.168/16, 169.254/16, 100.64/10, fe80::/10, fc00::/7), to which telnet sends the
                        password in clear text; without it such a router is not contacted

The password is taken from --password-file when given, else from the environment variable PORTLOOM_PASSWORD, else
asked for on the terminal without echo. It is never taken from the command line and never printed.

Settings file (rows in the window's order; the rows given are enabled, the others are not):
  {"vlan": [{"adapter": 1, "firstId": 1, "count": 24, "vlan1": false}],
   "mixed": [{"adapter": 4, "wan": 5}],
   "randomMac": true, "reboot": true}
  vlan   up to 3 rows: adapter 1..8 (eth1..eth8), firstId 1..4096, count 1..64, vlan1 (default false)
  mixed  up to 5 rows: adapter 1..15 (eth1..eth15), wan 1..64 (as the window counts WANs)
  randomMac, reboot  default true. At most 64 WANs in all VLAN rows together.
  Errors name the file, line, column and key path; rows are counted from 0 there (vlan[0] is the first row).

Output: one line (or JSON object) per router as it finishes: succeeded, wrong password, connection failed (refused,
unreachable, name not found, timed out, not on a local network), disconnected before the whole script was sent, or
no greeting in time; with --verify, verified or not verified (the keys that differ, with the values sent and read
back, or no answer in time), and a router that is not verified is left without "nvram commit" and "reboot".
Exit status: 0 every router succeeded (with --verify: was verified), 1 any router failed, 2 usage or settings error (no router contacted).

Example:
  PORTLOOM_PASSWORD=... portloom-cli apply --settings cafe.json --router 192.168.1.1 --router 10.0.0.1:2323 --json
)";
}
