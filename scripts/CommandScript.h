#pragma once

#include "NvramValues.h"
#include "WanSettings.h"

#include <string>
#include <string_view>
#include <vector>

/// How a script writes a set's key and value on its line.
enum class Quoting {
    Double, ///< nvram set KEY="VALUE", as the builders write the program's own keys and values
    Single, ///< nvram set KEY='VALUE', key and value taken as they stand by the shell (shellKey, shellQuote)
};

/// A script as data, its command list and the list's text form, shared by the window (which builds and sends it),
/// the code viewer, the terminal program and the dialogue. The builders fill the data and render() the two lists
/// from it; everything that reads or compares values takes `sets` and never parses the lines back.
struct CommandScript
{
    /// Shell command lines in the order they are typed, without line terminators.
    std::vector<std::string> slCmd;
    /// Text form of the last successful build: every line followed by CR LF. Empty before the first build.
    std::string sCode;
    /// The "nvram set" lines in the order they are typed; a key may be set more than once (finalValues).
    std::vector<NvramValue> sets {};
    bool commit = false; ///< "nvram commit" follows the sets
    bool reboot = false; ///< "reboot" ends the script
    Quoting quoting = Quoting::Double;
};

/// A script of `sets` followed by "nvram commit" and, with `reboot`, "reboot", rendered.
CommandScript makeScript(std::vector<NvramValue> sets, Quoting quoting, bool reboot);

/// Renders `script`'s command list and text form from its data: setCommands(), then closingCommands().
void render(CommandScript &script);

/// The "nvram set" line of every set, in order.
std::vector<std::string> setCommands(const CommandScript &script);

/// What follows the sets: "nvram commit" and "reboot" as the script has them. The sets change only the live nvram
/// until the commit, which a reboot without one throws away.
std::vector<std::string> closingCommands(const CommandScript &script);

/// `set` as one "nvram set" line.
std::string setCommand(const NvramValue &set, Quoting quoting);

/// `text` as one word for the router's shell that the shell reads as exactly these bytes, nothing in it expanded or
/// run: single-quoted, each `'` written as `'\''`.
std::string shellQuote(std::string_view text);

/// `key` as one shell word: as it is when it holds only letters, digits, `_`, `.` and `-`, single-quoted otherwise.
std::string shellKey(std::string_view key);

/// Outcome of BuildApplyScript: accepted, or refused because the enabled VLAN rows ask for more than 64 WANs.
struct BuildResult
{
    bool accepted = true;
    int total = 0; ///< the total T of requested VLAN WANs (also set on acceptance)

    static BuildResult accept(int total) { return { true, total }; }
    static BuildResult refuse(int total) { return { false, total }; }
};

/// The most WANs the router firmware supports.
inline constexpr int kMaxWans = 64;

/// Builds the apply script from the window's settings into `script`. On refusal (more than 64 VLAN WANs) neither
/// the list nor the text form is touched.
BuildResult BuildApplyScript(const TWanSettings &settings, CommandScript &script);

/// Builds the restore-defaults script (WAN w on adapter w + 1 for all 64 WANs); always succeeds.
void BuildDefaultScript(bool reboot, CommandScript &script);

/// One VLAN map entry: "eth<n>|<id>,<id+1>,...<".
std::string VlanEntry(int n, int firstId, int count);

/// A random MAC text "00:XX:XX:XX:XX:XX"; each octet is 00..FE in upper-case hex, never FF.
std::string RandomMac();

/// True when the script ends with "reboot" (its `reboot` flag): the router restarts once it has run the script.
/// Without it the values are committed but take effect at the next restart.
bool endsWithReboot(const CommandScript &script);

/// Text form of a list: every line followed by CR LF, the last one included.
std::string textForm(const std::vector<std::string> &lines);
