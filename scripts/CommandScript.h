#pragma once

#include "WanSettings.h"

#include <string>
#include <string_view>
#include <vector>

/// The command list and its text form, shared by the window (which builds and sends it) and the code viewer.
struct CommandScript
{
    /// Shell command lines in the order they are typed, without line terminators.
    std::vector<std::string> slCmd;
    /// Text form of the last successful build: every line followed by CR LF. Empty before the first build.
    std::string sCode;
};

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

/// True when the script ends with "reboot": the router restarts once it has run the script. Without it the values
/// are committed but take effect at the next restart.
bool endsWithReboot(const CommandScript &script);

/// The warning shown when a build is refused, carrying the requested total.
std::string tooManyWansText(int total);

/// Text form of a list: every line followed by CR LF, the last one included.
std::string textForm(const std::vector<std::string> &lines);

/// Splits a text form back into lines: CR LF, a bare CR or a bare LF ends a line; no trailing empty line.
std::vector<std::string> loadText(std::string_view text);

/// Replaces every occurrence of `pattern`, letter case ignored, in the text form of `lines` and reloads the list.
void rewriteIgnoringCase(std::vector<std::string> &lines, std::string_view pattern, std::string_view replacement);
