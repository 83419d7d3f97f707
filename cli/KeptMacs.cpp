#include "KeptMacs.h"

#include "LayoutKeys.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace {

std::optional<std::string> heldValue(const std::vector<ReadValue> &held, std::string_view key)
{
    const auto it = std::find_if(held.begin(), held.end(), [key](const ReadValue &value) { return value.key == key; });
    return it == held.end() ? std::nullopt : it->value;
}

// The key a "nvram set KEY=..." line sets; empty for any other line.
std::string_view keySetBy(std::string_view line)
{
    constexpr std::string_view kSet = "nvram set ";
    if (line.substr(0, kSet.size()) != kSet)
        return {};
    line.remove_prefix(kSet.size());
    const std::size_t equals = line.find('=');
    return equals == std::string_view::npos ? std::string_view() : line.substr(0, equals);
}

} // namespace

bool holdsMac(std::string_view value)
{
    if (value.size() != 17)
        return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (i % 3 == 2 ? c != ':' : !std::isxdigit(c))
            return false;
    }
    return true;
}

CommandScript keepHeldMacs(const CommandScript &script, const std::vector<ReadValue> &held)
{
    CommandScript kept;
    for (const std::string &line : script.slCmd) {
        const std::string_view key = keySetBy(line);
        const std::optional<std::string> value = isMacKey(key) ? heldValue(held, key) : std::nullopt;
        if (value && holdsMac(*value))
            kept.slCmd.push_back("nvram set " + std::string(key) + "=\"" + *value + "\"");
        else
            kept.slCmd.push_back(line);
    }
    kept.sCode = textForm(kept.slCmd);
    return kept;
}

Plan planKeepingMacs(const std::vector<NvramValue> &planned, const std::vector<ReadValue> &current)
{
    std::vector<NvramValue> compared;
    int fresh = 0;
    for (const NvramValue &value : planned) {
        if (!isMacKey(value.key))
            compared.push_back(value);
        else if (const std::optional<std::string> now = heldValue(current, value.key); !now || !holdsMac(*now))
            ++fresh;
    }
    Plan plan = planChanges(compared, current, false);
    plan.freshMacs = fresh;
    return plan;
}
