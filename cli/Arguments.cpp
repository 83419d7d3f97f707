/*
 * Turns the command line into a CliOptions or a refusal, reads routers files and holds the help
 * text. The kOptions table drives the parsing: parseArguments stores each value as it meets it,
 * marks the row as given, then settles the Mode and checks the given rows against it. Routers from
 * --router and from a routers file go through the same addRouter into one list. loadRouterFile has
 * to run after parseArguments, which leaves it the file's name, and dropRepeatedRouters belongs
 * after both, when the list is complete.
 */
#include "Arguments.h"

#include "JsonWriter.h"
#include "Report.h"
#include "TextFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

namespace {

// from_chars has to use up the whole text, so "12x", " 12", "+5" and "" are refused, as is a
// number too large for an int. `out` is written only on success, so a refused value leaves the
// option's field as it was.
bool parseWhole(std::string_view text, int low, int high, int &out)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

// On failure, `problem` says why, in words that follow "is not a router address".
// Tabs count as blanks, as they do around a comment in a routers file.
bool addRouter(std::string_view text, std::string origin, std::vector<RouterTarget> &routers, std::string &problem)
{
    std::string trimmed(text);
    // For text of blanks only, find_first_not_of gives npos and this erases everything. The next
    // line then finds npos again, and npos + 1 wraps to 0, a valid position in the empty string.
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    const std::optional<RouterAddress> address = parseRouterAddress(trimmed, &problem);
    if (!address)
        return false;
    // The origin says where the router was named: "--router" for the option, "fleet.txt:3" for a
    // line of a file. dropRepeatedRouters lists these in its warnings.
    routers.push_back({ trimmed, *address, std::move(origin), nullptr, std::nullopt });
    return true;
}

// What a command line can ask for. A script or plan command is one of two by whether it names --settings or
// --restore.
enum class Mode { Apply, Restore, ScriptSettings, ScriptRestore, Read, PlanSettings, PlanRestore, Rollback };

// Gives each mode the bit of its place in the enum, so a set of modes fits in one unsigned: Apply
// is 1, Restore is 2, Rollback is 1 << 7 = 128.
constexpr unsigned bit(Mode mode)
{
    return 1u << static_cast<unsigned>(mode);
}

// The two script modes are in none of these three masks, so an option that uses one of them is
// refused for script. Rollback is missing from this one alone, because its routers come from the
// backup files.
constexpr unsigned kNamingRouters
    = bit(Mode::Apply) | bit(Mode::Restore) | bit(Mode::Read) | bit(Mode::PlanSettings) | bit(Mode::PlanRestore);
constexpr unsigned kContacting = kNamingRouters | bit(Mode::Rollback);
constexpr unsigned kChanging = bit(Mode::Apply) | bit(Mode::Restore) | bit(Mode::Rollback);

struct ModeSpec
{
    std::string_view name; ///< as a refusal names it when an option says more than "does not go with"
    std::string_view notWith; ///< how a refusal names the command otherwise
    bool namesRouters; ///< works on the routers the command line names, so needs one named
};

// modeRow picks a row by the mode's numeric value, so the rows must stand in the order of the
// enum. A mode put in the middle there needs its row at the same place here, or the later refusals
// name the wrong command.
constexpr ModeSpec kModes[] = {
    { "apply", "apply", true },
    { "restore", "restore", true },
    { "script --settings", "script, which contacts no router", false },
    { "script --restore", "script, which contacts no router", false },
    { "read", "read, which changes nothing", true },
    { "plan --settings", "plan, which changes nothing", true },
    { "plan --restore", "plan, which changes nothing", true },
    { "rollback", "rollback", false },
};

struct CommandSpec
{
    std::string_view word;
    CliOptions::Command command;
};

// The order of the rows is the order in which commandList names the commands. Help has no row,
// because parseArguments answers --help and -h before it looks a command up.
constexpr CommandSpec kCommands[] = {
    { "apply", CliOptions::Command::Apply },   { "restore", CliOptions::Command::Restore },
    { "script", CliOptions::Command::Script }, { "read", CliOptions::Command::Read },
    { "plan", CliOptions::Command::Plan },     { "rollback", CliOptions::Command::Rollback },
};

// "apply, restore, script, read, plan and rollback"
std::string commandList()
{
    std::string list;
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        // With six commands, nothing goes before entry 0, ", " before entries 1 to 4 and " and "
        // before entry 5.
        if (i > 0)
            list += i + 1 == std::size(kCommands) ? " and " : ", ";
        list += kCommands[i].word;
    }
    return list;
}

const ModeSpec &modeRow(Mode mode)
{
    return kModes[static_cast<std::size_t>(mode)];
}

// How an option takes its value, which decides what is checked and what the user is told.
enum class Kind {
    Flag, ///< no value; may repeat
    File, ///< a file name, not empty; once
    Files, ///< file or directory names, not empty: the value and every argument after it up to the next option; may
           ///< repeat
    Whole, ///< a whole number from `low` to `high`; once
    Edition, ///< 1.8 or 1.6; once
    Router, ///< HOST or HOST:PORT; may repeat
    Forbidden, ///< never accepted: `complaint` says why
};

// A row sets the member pointer that belongs to its kind, and takeValue writes through it without
// testing for null. So a Flag row must set `flag`, a File row `text`, a Files row `texts` and a
// Whole row `number` and `high`. Edition and Router rows have no pointer, since takeValue names
// their fields itself.
struct OptionSpec
{
    std::string_view name;
    Kind kind;
    // A mask made with bit(). It is 0 for Forbidden rows, which takeValue refuses before the mask
    // is looked at.
    unsigned modes; ///< the commands that accept it
    bool CliOptions::*flag = nullptr; ///< Flag: set to `flagValue`
    bool flagValue = true;
    std::string CliOptions::*text = nullptr; ///< File
    std::vector<std::string> CliOptions::*texts = nullptr; ///< Files
    int CliOptions::*number = nullptr; ///< Whole
    int high = 0; ///< Whole: the largest value; the smallest is 1
    // Begins with a blank, because it is put straight after the word "number"; left empty, it adds
    // nothing to the sentence.
    std::string_view unit = {}; ///< Whole: what the number counts, as "must be a whole number ..." says it
    /// How a refusal names the command, "{}" standing for it (e.g. "restore" or "script --settings"); empty for
    /// the command's own words.
    std::string_view notWith = {};
    // The default has all bits set, so a row that gives `notWith` alone has its phrase used for
    // whichever command refuses the option.
    unsigned notWithIn = ~0u; ///< the commands `notWith` is said for; the others get their own words
    // Must be the exact name of another row, as wasGiven looks it up in the table.
    std::string_view needs = {}; ///< an option it needs, with `complaint` saying so when it is missing
    std::string_view complaint = {}; ///< Forbidden: why it is never taken; otherwise what `needs` misses
};

constexpr std::string_view kPasswordNotHere
    = "the password is never taken from the command line, where other users can read it; set PORTLOOM_PASSWORD, "
      "use --password-file FILE, or answer the prompt on a terminal";

// One row per option; adding an option is a row here and its field in CliOptions. In the order the refusals are looked
// at after the whole command line is read.
const OptionSpec kOptions[] = {
    { .name = "--settings",
      .kind = Kind::File,
      .modes = bit(Mode::Apply) | bit(Mode::ScriptSettings) | bit(Mode::PlanSettings),
      .text = &CliOptions::settingsFile,
      .notWith = "{}, which writes the factory assignment",
      .notWithIn = bit(Mode::Restore) | bit(Mode::ScriptRestore) | bit(Mode::PlanRestore) },
    { .name = "--keep-macs",
      .kind = Kind::Flag,
      .modes = bit(Mode::Apply) | bit(Mode::PlanSettings),
      .flag = &CliOptions::keepMacs,
      .notWith = "{}, which writes no MAC addresses",
      .notWithIn = bit(Mode::Restore) | bit(Mode::ScriptRestore) | bit(Mode::PlanRestore) },
    { .name = "--restore",
      .kind = Kind::Flag,
      .modes = bit(Mode::ScriptRestore) | bit(Mode::PlanRestore),
      .flag = &CliOptions::restoreScript },
    { .name = "--no-reboot",
      .kind = Kind::Flag,
      .modes = bit(Mode::Restore) | bit(Mode::ScriptRestore) | bit(Mode::Rollback),
      .flag = &CliOptions::reboot,
      .flagValue = false,
      .notWith = "{}; say \"reboot\": false in the settings file",
      .notWithIn = bit(Mode::Apply) | bit(Mode::ScriptSettings) },
    { .name = "--router",
      .kind = Kind::Router,
      .modes = kNamingRouters,
      .notWith = "{}, which takes the routers from its backup files",
      .notWithIn = bit(Mode::Rollback) },
    { .name = "--routers",
      .kind = Kind::File,
      .modes = kNamingRouters,
      .text = &CliOptions::routersFile,
      .notWith = "{}, which takes the routers from its backup files",
      .notWithIn = bit(Mode::Rollback) },
    { .name = "--edition", .kind = Kind::Edition, .modes = kNamingRouters },
    { .name = "--jobs", .kind = Kind::Whole, .modes = kContacting, .number = &CliOptions::jobs, .high = kMaxJobs },
    { .name = "--json", .kind = Kind::Flag, .modes = kContacting, .flag = &CliOptions::json },
    { .name = "--timeout",
      .kind = Kind::Whole,
      .modes = kContacting,
      .number = &CliOptions::timeoutSeconds,
      .high = kMaxTimeoutSeconds,
      .unit = " of seconds" },
    { .name = "--password-file", .kind = Kind::File, .modes = kContacting, .text = &CliOptions::passwordFile },
    { .name = "--verify",
      .kind = Kind::Flag,
      .modes = bit(Mode::Apply) | bit(Mode::Restore),
      .flag = &CliOptions::verify,
      .notWith = "{}, which always reads the values back before the commit",
      .notWithIn = bit(Mode::Rollback) },
    { .name = "--verify-timeout",
      .kind = Kind::Whole,
      .modes = bit(Mode::Apply) | bit(Mode::Restore),
      .number = &CliOptions::verifyTimeoutSeconds,
      .high = kMaxTimeoutSeconds,
      .unit = " of seconds",
      .needs = "--verify",
      .complaint = "--verify-timeout limits the read-back of --verify; give --verify too" },
    { .name = "--backup", .kind = Kind::Files, .modes = kChanging, .texts = &CliOptions::backups },
    { .name = "--wait-back",
      .kind = Kind::Whole,
      .modes = kChanging,
      .number = &CliOptions::waitBackSeconds,
      .high = kMaxTimeoutSeconds,
      .unit = " of seconds" },
    { .name = "--allow-public", .kind = Kind::Flag, .modes = kContacting, .flag = &CliOptions::allowPublic },
    { .name = "--trace", .kind = Kind::Flag, .modes = kContacting, .flag = &CliOptions::trace },
    { .name = "--retry", .kind = Kind::File, .modes = kContacting, .text = &CliOptions::retryFile },
    { .name = "--oldest", .kind = Kind::Flag, .modes = bit(Mode::Rollback), .flag = &CliOptions::oldest },
    { .name = "--newest", .kind = Kind::Flag, .modes = bit(Mode::Rollback), .flag = &CliOptions::newest },
    { .name = "--password", .kind = Kind::Forbidden, .modes = 0, .complaint = kPasswordNotHere },
    { .name = "-p", .kind = Kind::Forbidden, .modes = 0, .complaint = kPasswordNotHere },
};

// Names are compared whole, so "--set" does not find "--settings". The result is null for an
// unknown name, which parseArguments turns into a refusal; otherwise it points into kOptions
// itself, as indexOf requires.
const OptionSpec *findOption(std::string_view name)
{
    for (const OptionSpec &option : kOptions) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

// The place is worked out from the address, so `option` must be the element of kOptions and not a
// copy. The same number indexes `given` in parseArguments.
std::size_t indexOf(const OptionSpec &option)
{
    return static_cast<std::size_t>(&option - kOptions);
}

// Only the first "{}" is replaced, and a format without one comes back unchanged. "{}, which
// writes the factory assignment" with "restore" gives "restore, which writes the factory
// assignment".
std::string replaceMark(std::string_view format, std::string_view value)
{
    std::string text(format);
    if (const std::size_t mark = text.find("{}"); mark != std::string::npos)
        text.replace(mark, 2, value);
    return text;
}

// Takes one option's value into `options`; returns the complaint, or nothing when the value is good.
std::optional<std::string> takeValue(const OptionSpec &option, const std::optional<std::string> &value, bool repeated,
                                     CliOptions &options)
{
    const std::string name(option.name);
    const std::string twice = name + " given twice";
    // `repeated` counts for File, Whole and Edition, which have room for one value. A repeated
    // Flag stores the same value again, while Files and Router add to a list.
    switch (option.kind) {
    case Kind::Flag:
        // A value can reach a Flag only in the form "--json=x", because parseArguments does not
        // hand it the argument that follows.
        if (value)
            return name + " takes no value";
        // --no-reboot is the one row that stores false here: it clears `reboot`, while the other
        // flags set their field.
        options.*option.flag = option.flagValue;
        return std::nullopt;
    case Kind::File:
        if (!value || value->empty())
            return name + " needs a file name";
        if (repeated)
            return twice;
        options.*option.text = *value;
        return std::nullopt;
    case Kind::Files:
        // Covers "--backup=" as well as an empty name among the arguments that follow, since those
        // come through here one at a time.
        if (!value || value->empty())
            return name + " needs a file name";
        (options.*option.texts).push_back(*value);
        return std::nullopt;
    case Kind::Whole:
        if (repeated)
            return twice;
        // The tests run left to right, so *value is read only when there is one. parseWhole writes
        // directly into the option's field, and only a number from 1 to `high`. "--timeout 0" is
        // answered with "--timeout must be a whole number of seconds from 1 to" and the row's
        // limit.
        if (!value || !parseWhole(*value, 1, option.high, options.*option.number))
            return name + " must be a whole number" + std::string(option.unit) + " from 1 to "
                + std::to_string(option.high);
        return std::nullopt;
    case Kind::Edition:
        if (repeated)
            return twice;
        // An optional without a value equals neither string, so a missing edition falls through to
        // the same complaint as a wrong one.
        if (value == "1.8")
            options.edition = Edition::V1_8;
        else if (value == "1.6")
            options.edition = Edition::V1_6;
        else
            return name + " must be 1.8 or 1.6";
        return std::nullopt;
    case Kind::Router:
        if (!value)
            return name + " needs an address (HOST or HOST:PORT)";
        // A good address is added at once, so these routers stand in command-line order, ahead of
        // the ones loadRouterFile appends later.
        if (std::string problem; !addRouter(*value, name, options.routers, problem))
            return name + " \"" + *value + "\" is not a router address" + problem;
        return std::nullopt;
    // Refused with or without a value. The complaint is a fixed text, so it does not repeat what
    // was typed after the option.
    case Kind::Forbidden:
        return std::string(option.complaint);
    }
    return std::nullopt;
}

} // namespace

// Stops at the first complaint, with `error` set and nothing returned. Values are judged while
// reading, in the order typed; whether the options suit the command and each other is judged
// afterwards, because options may come in any order and the mode depends on them.
std::optional<CliOptions> parseArguments(const std::vector<std::string> &args, std::string &error)
{
    CliOptions options;
    // One mark for each row of kOptions, at its indexOf. It tells an option that was typed from a
    // field that merely holds its default.
    std::vector<bool> given(std::size(kOptions), false);
    std::size_t i = 0;
    // Returning nullopt lets a caller write "return fail(...)" for any refusal, and the hint at
    // the help is added in this one place.
    const auto fail = [&error](std::string message) {
        error = std::move(message) + " (see portloom-cli --help)";
        return std::nullopt;
    };
    // The name must have a row in kOptions: the pointer findOption returns is used without a test
    // for null.
    const auto wasGiven = [&given](std::string_view name) { return given[indexOf(*findOption(name))]; };

    // Looks through all arguments before any is checked, so help is shown even beside an unknown
    // command or a bad value. The match is on the whole argument wherever it stands, also where an
    // option's value would be.
    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h") {
            options.command = CliOptions::Command::Help;
            return options;
        }
    }
    if (args.empty())
        return fail("no command given; the commands are " + commandList());
    const std::string &command = args[i++];
    const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&command](const CommandSpec &row) { return row.word == command; });
    if (known == std::end(kCommands))
        return fail("unknown command \"" + command + "\"; the commands are " + commandList());
    options.command = known->command;

    while (i < args.size()) {
        std::string name = args[i++];
        std::optional<std::string> inlineValue;
        // Only names with two dashes are split, and at the first "=", so "--settings=a=b.json"
        // names the file "a=b.json". "--jobs=" gives an empty value, which is different from none:
        // the next argument is then not taken in its place.
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            // The value has to be copied out before the next line cuts the name short.
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        const OptionSpec *option = findOption(name);
        if (!option) {
            if (name.rfind("-", 0) == 0)
                return fail("unknown option \"" + name + "\"");
            return fail("unexpected argument \"" + name + "\"");
        }
        std::optional<std::string> value = inlineValue;
        // The next argument is taken as it stands, even with a leading dash, so "--jobs -1"
        // reaches the range check and is refused there. After a Flag it stays in place and is read
        // as the next option, so "--json extra" ends as an unexpected argument.
        if (!value && option->kind != Kind::Flag && option->kind != Kind::Forbidden && i < args.size())
            value = args[i++];
        const std::size_t index = indexOf(*option);
        // given[index] still tells of earlier uses here. It is set only after this call, or the
        // first use would already count as a repeat.
        if (const auto complaint = takeValue(*option, value, given[index], options))
            return fail(*complaint);
        given[index] = true;
        // "--backup a.json b.json", as a shell expands "--backup backups/*.json".
        while (option->kind == Kind::Files && i < args.size() && args[i].rfind("-", 0) != 0) {
            // With "--backup a.json b.json --oldest", a.json was taken above, this loop takes
            // b.json, and the dash of --oldest ends it. Passing true for `repeated` has no effect
            // on Files.
            if (const auto complaint = takeValue(*option, args[i++], true, options))
                return fail(*complaint);
        }
    }

    Mode mode = Mode::Apply;
    switch (options.command) {
    case CliOptions::Command::Apply:
        if (!wasGiven("--settings"))
            return fail("apply needs --settings FILE");
        mode = Mode::Apply;
        break;
    case CliOptions::Command::Restore:
        mode = Mode::Restore;
        break;
    case CliOptions::Command::Script:
        // Equal means both or neither, and one sentence answers both cases. Past this test exactly
        // one was given, so asking for --settings alone settles the mode.
        if (wasGiven("--settings") == wasGiven("--restore"))
            return fail("script needs either --settings FILE or --restore");
        mode = wasGiven("--settings") ? Mode::ScriptSettings : Mode::ScriptRestore;
        break;
    case CliOptions::Command::Read:
        mode = Mode::Read;
        break;
    case CliOptions::Command::Plan:
        if (wasGiven("--settings") == wasGiven("--restore"))
            return fail("plan needs either --settings FILE or --restore");
        mode = wasGiven("--settings") ? Mode::PlanSettings : Mode::PlanRestore;
        break;
    case CliOptions::Command::Rollback:
        if (!wasGiven("--backup"))
            return fail("rollback needs --backup FILE, the backup an apply or restore wrote; may repeat");
        mode = Mode::Rollback;
        break;
    // Help has already been returned from the loop at the top; the case completes the switch.
    case CliOptions::Command::Help:
        return options;
    }
    for (const OptionSpec &option : kOptions) {
        // For "script --settings s.json --jobs 4" the mode is ScriptSettings, whose bit is not in
        // kContacting, so the answer is "--jobs does not go with script, which contacts no
        // router".
        if (given[indexOf(option)] && !(option.modes & bit(mode))) {
            // The row's own phrase is used when it has one and `notWithIn` includes this mode;
            // otherwise the mode's words are. So --no-reboot with apply points to the settings
            // file, while with read it gets plain "read, which changes nothing".
            const std::string where = option.notWith.empty() || !(option.notWithIn & bit(mode))
                ? std::string(modeRow(mode).notWith)
                : replaceMark(option.notWith, modeRow(mode).name);
            return fail(std::string(option.name) + " does not go with " + where);
        }
    }
    // Comes after the mode check on purpose of the wording: --verify-timeout with read is told
    // that it does not go with read, not to add --verify, which read refuses too.
    for (const OptionSpec &option : kOptions) {
        if (given[indexOf(option)] && !option.needs.empty() && !wasGiven(option.needs))
            return fail(std::string(option.complaint));
    }
    // One source is enough, and both may be given together. Whether the file really holds an
    // address is found out in loadRouterFile.
    if (modeRow(mode).namesRouters && !wasGiven("--router") && !wasGiven("--routers"))
        return fail("no router named; give --router HOST[:PORT] or --routers FILE");
    // The modes that refuse --backup have been turned away above, so more than one entry here
    // means apply or restore, where the option names a directory. Only rollback takes a list.
    if (mode != Mode::Rollback && options.backups.size() > 1)
        return fail("apply and restore write to one backup directory; --backup names "
                    + std::to_string(options.backups.size()));
    // Both flags have passed the mode check, so this can only concern rollback.
    if (options.oldest && options.newest)
        return fail("--oldest and --newest each pick one backup of a router; give one of them");
    // Judges the command line alone. The settings file has not been read at this point, so a
    // "reboot": false in it is not noticed here.
    if (!options.reboot && wasGiven("--wait-back"))
        return fail("--wait-back waits for the router's return from the reboot; it does not go with --no-reboot");
    return options;
}

// Appends to `routers` and keeps what is already there. The first bad line ends the reading with
// false; addresses from the lines before it stay in the list.
bool parseRouterList(std::string_view text, std::string_view fileName, std::vector<RouterTarget> &routers,
                     std::string &error)
{
    int lineNumber = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so the number in origins and errors
        // is the line's real place in the file.
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a line break: `end` is then npos, the line is all that remains
        // and the text becomes empty. Without this case npos + 1 would wrap to 0 and the same text
        // would be read again without end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = line.substr(0, line.find('#'));
        // Removes the CR of a CR LF line end; on a line with a comment it has already gone with
        // the comment. The test for empty must come first, since back() needs at least one
        // character.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        const std::string origin = std::string(fileName) + ":" + std::to_string(lineNumber);
        if (std::string problem; !addRouter(line, origin, routers, problem)) {
            error = std::string(fileName) + ":" + std::to_string(lineNumber) + ": " + quoteJson(line)
                + " is not a router address" + problem;
            return false;
        }
    }
    return true;
}

// Adds the file's routers to those from --router; without --routers it only checks that the list
// is not empty. On false, `error` holds the reason from the step that failed.
bool loadRouterFile(CliOptions &options, std::string &error)
{
    if (!options.routersFile.empty()) {
        const std::optional<std::string> text
            = readParsedFile(options.routersFile, kMaxRoutersFileBytes, "a routers file is one address a line", error);
        // parseRouterList runs only when the file was read, so it cannot replace the reading
        // error.
        if (!text || !parseRouterList(*text, options.routersFile, options.routers, error))
            return false;
    }
    // For the commands that name routers, parseArguments has made sure of --router or --routers,
    // and each --router adds an entry. An empty list therefore means a file with nothing but blank
    // lines and comments, and the message can name it.
    if (options.routers.empty()) {
        error = options.routersFile + ": names no router";
        return false;
    }
    return true;
}

// The key is made from the text of the host, without a lookup. "Shop.lan" and "shop.lan" on port
// 23 are one router, but a name and its IP address are two, and so are two ports of one host.
std::pair<std::string, std::uint16_t> sameRouterKey(const RouterAddress &address)
{
    // Host names are compared without regard to case, as the resolver does.
    std::string host = address.host;
    // tolower is defined only for values of unsigned char and EOF, so a byte above 127 must not
    // arrive as a negative char.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return { host, address.port };
}

// Keeps the first mention of each router, in the order given, and returns one warning for each
// router named more than once. Run it when all sources have been merged; a repeat added later
// would go unnoticed.
std::vector<std::string> dropRepeatedRouters(std::vector<RouterTarget> &routers)
{
    std::vector<RouterTarget> kept;
    // Runs parallel to `kept`: entry i lists the places that named kept[i], the first mention
    // first.
    std::vector<std::vector<std::string>> originsOfKept;
    // From a router's key to its place in `kept`. Inside this function the name hides the indexOf
    // that serves the option table.
    std::map<std::pair<std::string, std::uint16_t>, std::size_t> indexOf;
    for (RouterTarget &target : routers) {
        // kept.size() is the place a new router is about to take. For a key already present the
        // map stays as it is and at->second is the place of the first mention: with A, B, A the
        // third target finds 0.
        const auto [at, added] = indexOf.try_emplace(sameRouterKey(target.address), kept.size());
        if (added) {
            // The origin is copied before the next line moves the target away.
            originsOfKept.push_back({ target.origin });
            kept.push_back(std::move(target));
        } else {
            originsOfKept[at->second].push_back(target.origin);
        }
    }
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::vector<std::string> &origins = originsOfKept[i];
        if (origins.size() < 2)
            continue;
        std::string where;
        for (const std::string &origin : origins)
            where += (where.empty() ? "" : ", ") + origin;
        warnings.push_back(kept[i].address.host + ":" + std::to_string(kept[i].address.port) + " is named "
                           + std::to_string(origins.size()) + " times (" + where + "); it is worked on once");
    }
    // Only now may `kept` be given away, since the warnings above read their addresses from it.
    routers = std::move(kept);
    return warnings;
}

// The text is written out by hand, not built from kOptions, so a new option or a changed limit has
// to be entered here too: "1..1024" for --jobs stands as plain text, while the check uses
// kMaxJobs. The part on output comes from outputHelp, set between the two literals.
std::string helpText()
{
    // A raw literal keeps line breaks and quotes as typed. The first words therefore follow the
    // opening parenthesis directly, or the help would begin with an empty line.
    return R"(portloom-cli: applies a WAN layout to WAYOS routers over telnet, one router or a whole fleet at once.

Usage:
  portloom-cli apply --settings FILE (--router HOST[:PORT] | --routers FILE)... [options]
  portloom-cli restore [--no-reboot] (--router HOST[:PORT] | --routers FILE)... [options]
  portloom-cli script --settings FILE
  portloom-cli script --restore [--no-reboot]
  portloom-cli read (--router HOST[:PORT] | --routers FILE)... [options]
  portloom-cli plan (--settings FILE | --restore) (--router HOST[:PORT] | --routers FILE)... [options]
  portloom-cli rollback --backup FILE... [--oldest | --newest] [--no-reboot] [options]
  portloom-cli --help
  portloom-cli --version

Commands:
  apply       build the script from the settings file and type it into every router named
  restore     write the factory assignment (WAN w on adapter w + 1, all 64 WANs)
  script      print the script's text form (CR LF line ends) and contact nothing
  read        read the 129 layout keys (jhl_vlan, wan_ifname..wan63_ifname, mac_wan..mac63_wan) and change nothing
  plan        read the keys the script would set and list every value it would change; change nothing
  rollback    type the values a backup file holds back into the router it names, read them back, commit and reboot

Options:
  --settings FILE       the settings file (JSON, below)
  --router HOST[:PORT]  a router to work on (port 23 when none is given); may repeat
  --routers FILE        one address per line; blank lines and '#' comments are ignored. A HOST:PORT named
                        more than once (in the file or with --router) is worked on once, with a warning
  --keep-macs           apply, plan: with random MACs, a WAN that holds a MAC keeps it and only the others get
                        one drawn (as "randomMac": "keep" in the settings file); apply reads the MACs first
  --restore             script, plan: the factory assignment's script instead of a settings file's
  --no-reboot           restore or rollback without the closing reboot
  --edition 1.8|1.6     greeting markers of that edition (default 1.8)
  --jobs N              routers worked on at once, 1..1024 (default 16); fewer, with a warning, when the
                        system allows fewer open connections
  --timeout SECONDS     per router, from the connection being made to the shell's greeting (default 60);
                        making the connection is limited to 21 s of its own
  --verify              read every value back before "nvram commit"; commit (and reboot) only when all match
  --verify-timeout SECONDS
                        how long the read-back may wait without a byte from the router (default 30)
  --backup DIR          apply, restore: before the first "nvram set", read the values the script changes and write
                        them to a new file in DIR (created with its parents when missing; checked before any router
                        is contacted); a router whose backup fails gets nothing more typed. With --verify, values
                        that do not verify are typed back (no commit) and read back
  --backup FILE...      rollback: the backup files an apply or restore wrote, one router each; several may follow
                        one --backup (backups/*.json), and --backup may repeat. Several backups of one router are
                        refused, each named, unless --oldest or --newest says which to take
  --oldest, --newest    rollback: of a router's several backups, take the one taken first (what the router held
                        before the first apply) or last, by the time each backup records
  --wait-back SECONDS   apply, restore, rollback: after the reboot, wait for the router to come back, at most this
                        long, and read the values again from the restarted router
  --json                one JSON object per router instead of a line of text
  --password-file FILE  read the password from the first line of FILE
  --allow-public        also connect to routers outside the local networks (loopback, 10/8, 172.16/12,
                        192.168/16, 169.254/16, 100.64/10, fe80::/10, fc00::/7), to which telnet sends the
                        password in clear text; without it such a router is not contacted
  --trace               on standard error, a line for each step of each router's session ("ROUTER: reading ->
                        setting"), for a report of where it stood
  --retry FILE          after the run, write the routers that failed or were not started to FILE, a routers file
                        (replaced whole); --routers FILE runs exactly them again. rollback writes each router's
                        backup file after it as a comment

The password is taken from --password-file when given, else from the environment variable PORTLOOM_PASSWORD, else
asked for on the terminal without echo. It is never taken from the command line and never printed. An empty
password is tried, after a warning.

Settings file (rows in the window's order; the rows given are enabled, the others are not):
  {"vlan": [{"adapter": 1, "firstId": 1, "count": 24, "vlan1": false}],
   "mixed": [{"adapter": 4, "wan": 5}],
   "randomMac": true, "reboot": true}
  vlan   up to 3 rows: adapter 1..8 (eth1..eth8), firstId 1..4096, count 1..64, vlan1 (default false); a row's
         VLAN IDs, firstId to firstId + count - 1, end at 4094
  mixed  up to 5 rows: adapter 1..15 (eth1..eth15), wan 1..64 (as the window counts WANs)
  randomMac  true (every VLAN WAN gets a MAC drawn afresh), false, or "keep" (as --keep-macs)
  randomMac, reboot  default true. At most 64 WANs in all VLAN rows together.
  Errors name the file, line, column and key path; rows are counted from 0 there (vlan[0] is the first row).

)" + outputHelp(116)
        + R"(Reads (read, plan, the backup, the revert and the read after the reboot) are limited to 30 s each.

After the run, standard error counts the routers of each outcome, such as 150 routers: 80 confirmed after reboot, 70
failed (12 disconnected before the whole script was sent; 58 not started); then it names the routers of each failed
outcome on a line of its own, those committed and then interrupted while rebooting on theirs; with --backup, the
backup directory and the rollback command for the routers that committed or were typed a set, quoted for a POSIX
shell. A change list and a line of differences show the first 10 changes or 5 keys, then "and N more" (JSON holds
them all). In text, plan shows each list of changes once, then the routers it is for ("on ROUTER, ..."), and counts
the routers that would change and those up to date.

Exit status: 0 every router reached its command's good outcome (read, planned, succeeded, verified, rolled back,
confirmed after reboot), 1 any router did not, the output could not be written (said on standard error where it
can be; the routers' work goes on) or the --retry file could not be written (the reports are all shown), 2 usage,
settings, routers or backup file error, or a backup directory that cannot be written (no router contacted).

Example:
  PORTLOOM_PASSWORD=... portloom-cli apply --settings cafe.json --router 192.168.1.1 --router 10.0.0.1:2323 --json
  portloom-cli apply --settings cafe.json --routers fleet.txt --backup backups --verify --wait-back 180
  portloom-cli rollback --backup backups/192.168.1.1-23-20261215T221500Z.json
  portloom-cli apply --settings cafe.json --routers fleet.txt --retry again.txt   (then --routers again.txt)
  portloom-cli rollback --backup backups/*.json --oldest
)";
}
