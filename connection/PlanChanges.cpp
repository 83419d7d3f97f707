/*
 * Filters the planned values in one pass that keeps their order, so compare() is given MAC keys
 * only when randomMacs is off.
 */
#include "PlanChanges.h"

#include "LayoutKeys.h"

Plan planChanges(const std::vector<NvramValue> &planned, const std::vector<ReadValue> &current, bool randomMacs)
{
    Plan plan;
    std::vector<NvramValue> compared;
    compared.reserve(planned.size());
    for (const NvramValue &value : planned) {
        if (randomMacs && isMacKey(value.key))
            ++plan.freshMacs;
        else
            compared.push_back(value);
    }
    plan.changes = compare(compared, current);
    return plan;
}
