#include "CommandScript.h"

#include "LayoutKeys.h"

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

std::string setLine(std::string_view key, std::string_view value)
{
    std::string line = "nvram set ";
    line += key;
    line += "=\"";
    line += value;
    line += '"';
    return line;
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

std::string tooManyWansText(int total)
{
    return "WayOs最多支持64WAN,您当前总数量为：" + std::to_string(total) + " ，已经超过，请重设！";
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

std::vector<std::string> loadText(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

void rewriteIgnoringCase(std::vector<std::string> &lines, std::string_view pattern, std::string_view replacement)
{
    lines = loadText(replaceAllIgnoringCase(textForm(lines), pattern, replacement));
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

    std::vector<std::string> list;

    std::string map;
    for (const VlanRow &row : s.vlan) {
        if (row.enabled)
            map += VlanEntry(row.eth, row.firstId, row.count);
    }
    list.push_back(setLine("jhl_vlan", map));

    int wan = 0;
    for (const VlanRow &row : s.vlan) {
        if (!row.enabled)
            continue;
        for (int id = row.firstId; id < row.firstId + row.count; ++id) {
            list.push_back(setLine(interfaceKey(wan), ethName(row.eth) + "." + std::to_string(id)));
            if (s.randomMac)
                list.push_back(setLine(macKey(wan), RandomMac()));
            ++wan;
        }
    }

    // VLAN1 mode: VLAN 1 of that adapter goes untagged. The box counts even while its row is disabled, since
    // disabling a row keeps the tick. The closing quote keeps eth1.10 and the map line out of the pattern.
    for (const VlanRow &row : s.vlan) {
        if (row.vlan1)
            rewriteIgnoringCase(list, ethName(row.eth) + ".1\"", ethName(row.eth) + "\"");
    }

    for (const MixedRow &row : s.mixed) {
        if (row.enabled)
            list.push_back(setLine("wan" + std::to_string(row.wanSlot) + "_ifname", ethName(row.eth)));
    }

    // A mixed row on slot 0 becomes the first WAN's unnumbered key.
    rewriteIgnoringCase(list, "wan0_", "wan_");

    list.push_back("nvram commit");
    if (s.reboot)
        list.push_back("reboot");

    script.slCmd = std::move(list);
    script.sCode = textForm(script.slCmd);
    return BuildResult::accept(total);
}

bool endsWithReboot(const CommandScript &script)
{
    return !script.slCmd.empty() && script.slCmd.back() == "reboot";
}

void BuildDefaultScript(bool reboot, CommandScript &script)
{
    std::vector<std::string> list;
    list.push_back(setLine("jhl_vlan", ""));
    for (int wan = 0; wan < kMaxWans; ++wan)
        list.push_back(setLine(interfaceKey(wan), ethName(wan + 1)));
    list.push_back("nvram commit");
    if (reboot)
        list.push_back("reboot");

    script.slCmd = std::move(list);
    script.sCode = textForm(script.slCmd);
}
