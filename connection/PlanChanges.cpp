#include "PlanChanges.h"

#include "LayoutKeys.h"

#include <algorithm>

Plan planChanges(const std::vector<NvramValue> &planned, const std::vector<ReadValue> &current, bool randomMacs)
{
    Plan plan;
    for (const NvramValue &value : planned) {
        if (randomMacs && isMacKey(value.key)) {
            ++plan.freshMacs;
            continue;
        }
        const auto read
            = std::find_if(current.begin(), current.end(), [&value](const ReadValue &r) { return r.key == value.key; });
        const std::optional<std::string> now = read == current.end() ? std::nullopt : read->value;
        if (now != value.value)
            plan.changes.push_back({ value.key, now, value.value });
    }
    return plan;
}
