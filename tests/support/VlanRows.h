#pragma once

#include "WanSettings.h"

#include <initializer_list>

/// Settings whose first VLAN rows are `given`, the rest as the window starts.
inline TWanSettings rows(std::initializer_list<VlanRow> given)
{
    TWanSettings settings;
    std::size_t i = 0;
    for (const VlanRow &row : given)
        settings.vlan[i++] = row;
    return settings;
}
