#pragma once

#include "PlanChanges.h"
#include "ReadBack.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What a read of the router found, with what the window's apply script would change.
struct ReadReport
{
    std::string address; ///< the router's address as the operator typed it
    std::vector<ReadValue> values; ///< the layout keys; a key without a value was not read
    std::optional<Plan> plan; ///< nothing when the window's settings build no script (too many WANs)
};

/// The text of the router settings viewer, lines ended by LF: the address; with a plan, the section of changes an
/// apply would make; the VLAN map; one line per WAN, counted from 1 as the window counts them, with its interface and
/// its MAC (or that it has none). A key that was not read is marked as such.
std::string readReportText(const ReadReport &report);

/// A value as the viewer shows it: well-formed printable UTF-8 as it is; a backslash, a double quote, control
/// characters and bytes that are not UTF-8 as C-style escapes, so every byte read can be told apart.
std::string shownValue(std::string_view value);
