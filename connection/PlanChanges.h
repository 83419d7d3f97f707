#pragma once

#include "ReadBack.h"

#include <optional>
#include <string>
#include <vector>

/// A key whose value an apply would change. No current value means the router's answer for the key never came.
struct PlannedChange
{
    std::string key;
    std::optional<std::string> current;
    std::string planned;

    bool operator==(const PlannedChange &) const = default;
};

/// What an apply would do to one router.
struct Plan
{
    std::vector<PlannedChange> changes; ///< in the order the script first sets the keys
    int freshMacs = 0; ///< MAC keys that get a freshly drawn address, whatever they hold now

    /// True when the apply would leave every value as it is: nothing changes and no MAC is drawn afresh.
    bool upToDate() const { return changes.empty() && freshMacs == 0; }

    bool operator==(const Plan &) const = default;
};

/// Compares the values a script leaves (finalValues) with the values read from the router for those keys, byte for
/// byte. With `randomMacs`, the script's MAC keys (isMacKey) get a new random address at every apply, so they are
/// counted in `freshMacs` instead of compared.
Plan planChanges(const std::vector<NvramValue> &planned, const std::vector<ReadValue> &current, bool randomMacs);
