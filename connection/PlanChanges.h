#pragma once

#include "NvramValues.h"

#include <vector>

/// What an apply would do to one router.
struct Plan
{
    /// Every key whose value an apply would change, in the order the script first sets the keys: the value it would
    /// set (expected) and the value read now (actual; none when the router's answer for the key never came).
    std::vector<Difference> changes;
    int freshMacs = 0; ///< MAC keys that get a freshly drawn address, whatever they hold now

    /// True when the apply would leave every value as it is: nothing changes and no MAC is drawn afresh.
    bool upToDate() const { return changes.empty() && freshMacs == 0; }

    bool operator==(const Plan &) const = default;
};

/// Compares the values a script leaves (finalValues of its sets) with the values read from the router for those
/// keys (compare). With `randomMacs`, the script's MAC keys (isMacKey) get a new random address at every apply, so
/// they are counted in `freshMacs` instead of compared.
Plan planChanges(const std::vector<NvramValue> &planned, const std::vector<ReadValue> &current, bool randomMacs);
