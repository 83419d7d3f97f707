/*
 * Carries the MAC addresses a router already holds into a new script and into the plan for it.
 * Both functions find MAC keys with isMacKey and look them up through heldValue. Both accept only
 * what holdsMac passes, so script and plan agree on which addresses count as fresh.
 */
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

} // namespace

bool holdsMac(std::string_view value)
{
    if (value.size() != 17)
        return false;
    // Within 17 characters the separators fall at 2, 5, 8, 11 and 14, where i % 3 is 2.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (i % 3 == 2 ? c != ':' : !std::isxdigit(c))
            return false;
    }
    return true;
}

CommandScript keepHeldMacs(const CommandScript &script, const std::vector<ReadValue> &held)
{
    CommandScript kept = script;
    for (NvramValue &set : kept.sets) {
        const std::optional<std::string> value = isMacKey(set.key) ? heldValue(held, set.key) : std::nullopt;
        if (value && holdsMac(*value))
            set.value = *value;
    }
    // Rendering comes after the loop so that it works from the replaced values.
    render(kept);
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
