#include "CommandScript.h"

#include "LayoutKeys.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCaseAt(std::string_view text, size_t pos, std::string_view pattern)
{
    if (pos + pattern.size() > text.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (lowerAscii(text[pos + i]) != lowerAscii(pattern[i]))
            return false;
    }
    return true;
}

// Every occurrence, letter case ignored, scanning left to right; replaced text is not scanned again.
std::string replaceAllIgnoringCase(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (equalsIgnoringCaseAt(text, pos, pattern)) {
            out += replacement;
            pos += pattern.size();
        } else {
            out += text[pos++];
        }
    }
    return out;
}

// `value` with a last `ending`, letter case ignored, replaced: the VLAN1 rule, which on the line matched the ending
// with its closing quote.
std::string valueEndRewritten(const std::string &value, std::string_view ending, std::string_view replacement)
{
    std::string quoted = replaceAllIgnoringCase(value + '"', std::string(ending) + '"', std::string(replacement) + '"');
    quoted.pop_back();
    return quoted;
}

std::string ethName(int adapter)
{
    return "eth" + std::to_string(adapter);
}

} // namespace

std::string VlanEntry(int n, int firstId, int count)
{
    std::string entry = ethName(n) + "|";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            entry += ',';
        entry += std::to_string(firstId + i);
    }
    entry += '<';
    return entry;
}

std::string RandomMac()
{
    // Seeded from the clock once; every call draws a fresh address from the same sequence.
    static std::mt19937 engine(
        static_cast<std::mt19937::result_type>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::uniform_int_distribution<int> octet(0, 254);

    std::string mac = "00";
    for (int i = 0; i < 5; ++i) {
        const int value = octet(engine);
        mac += ':';
        mac += kHex[value >> 4];
        mac += kHex[value & 0xF];
    }
    return mac;
}

std::string textForm(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

int vlanWanTotal(const TWanSettings &settings)
{
    int total = 0;
    for (const VlanRow &row : settings.vlan) {
        if (row.enabled)
            total += row.count;
    }
    return total;
}

BuildResult BuildApplyScript(const TWanSettings &s, CommandScript &script)
{
    const int total = vlanWanTotal(s);
    if (total > kMaxWans)
        return BuildResult::refuse(total);

    std::vector<NvramValue> sets;

    std::string map;
    for (const VlanRow &row : s.vlan) {
        if (row.enabled)
            map += VlanEntry(row.eth, row.firstId, row.count);
    }
    sets.push_back({ "jhl_vlan", map });

    int wan = 0;
    for (const VlanRow &row : s.vlan) {
        if (!row.enabled)
            continue;
        for (int id = row.firstId; id < row.firstId + row.count; ++id) {
            sets.push_back({ interfaceKey(wan), ethName(row.eth) + "." + std::to_string(id) });
            if (s.randomMac)
                sets.push_back({ macKey(wan), RandomMac() });
            ++wan;
        }
    }

    // VLAN1 mode: VLAN 1 of that adapter goes untagged. The box counts even while its row is disabled, since
    // disabling a row keeps the tick. The rule matches a value's end, letter case ignored, as its closing quote
    // would on the line, so eth1.10 and the map stay as they are.
    for (const VlanRow &row : s.vlan) {
        if (!row.vlan1)
            continue;
        for (NvramValue &set : sets)
            set.value = valueEndRewritten(set.value, ethName(row.eth) + ".1", ethName(row.eth));
    }

    for (const MixedRow &row : s.mixed) {
        if (row.enabled)
            sets.push_back({ "wan" + std::to_string(row.wanSlot) + "_ifname", ethName(row.eth) });
    }

    // A mixed row on slot 0 becomes the first WAN's unnumbered key. No key or value holds a quote or "=", so the rule
    // reads the same on the key and value apart as on the whole line.
    for (NvramValue &set : sets) {
        set.key = replaceAllIgnoringCase(set.key, "wan0_", "wan_");
        set.value = replaceAllIgnoringCase(set.value, "wan0_", "wan_");
    }

    script = makeScript(std::move(sets), Quoting::Double, s.reboot);
    return BuildResult::accept(total);
}

bool endsWithReboot(const CommandScript &script)
{
    // The data says it: render() writes "reboot" last exactly when the flag is set.
    return script.reboot;
}

void BuildDefaultScript(bool reboot, CommandScript &script)
{
    std::vector<NvramValue> sets;
    sets.push_back({ "jhl_vlan", "" });
    for (int wan = 0; wan < kMaxWans; ++wan)
        sets.push_back({ interfaceKey(wan), ethName(wan + 1) });
    script = makeScript(std::move(sets), Quoting::Double, reboot);
}

CommandScript makeScript(std::vector<NvramValue> sets, Quoting quoting, bool reboot)
{
    CommandScript script;
    script.sets = std::move(sets);
    script.commit = true;
    script.reboot = reboot;
    script.quoting = quoting;
    render(script);
    return script;
}

std::string setCommand(const NvramValue &set, Quoting quoting)
{
    if (quoting == Quoting::Single)
        return "nvram set " + shellKey(set.key) + "=" + shellQuote(set.value);
    std::string line = "nvram set ";
    line.reserve(line.size() + set.key.size() + set.value.size() + 3);
    line += set.key;
    line += "=\"";
    line += set.value;
    line += '"';
    return line;
}

std::vector<std::string> setCommands(const CommandScript &script)
{
    std::vector<std::string> lines;
    lines.reserve(script.sets.size());
    for (const NvramValue &set : script.sets)
        lines.push_back(setCommand(set, script.quoting));
    return lines;
}

std::vector<std::string> closingCommands(const CommandScript &script)
{
    std::vector<std::string> lines;
    if (script.commit)
        lines.push_back("nvram commit");
    if (script.reboot)
        lines.push_back("reboot");
    return lines;
}

void render(CommandScript &script)
{
    script.slCmd = setCommands(script);
    for (std::string &line : closingCommands(script))
        script.slCmd.push_back(std::move(line));
    script.sCode = textForm(script.slCmd);
}

std::string shellQuote(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // A single quote cannot stand inside single quotes: close them, add an escaped quote, open them again.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string shellKey(std::string_view key)
{
    const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
            || c == '-';
    });
    return plain ? std::string(key) : shellQuote(key);
}
