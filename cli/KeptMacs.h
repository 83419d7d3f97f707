#pragma once

#include "CommandScript.h"
#include "PlanChanges.h"
#include "ReadBack.h"

#include <string_view>
#include <vector>

/// True when `value` is a MAC address: six pairs of hexadecimal digits (either case) joined by ":". Only such a value
/// is kept and typed back, so nothing else a router holds can reach its shell.
bool holdsMac(std::string_view value);

/// `script` with the value of each of its MAC keys replaced by the address the router holds for that key in `held`,
/// byte for byte, where it holds one (holdsMac); a WAN without one keeps the script's freshly drawn address.
CommandScript keepHeldMacs(const CommandScript &script, const std::vector<ReadValue> &held);

/// What an apply that keeps held MACs would change: the keys other than MAC keys compared as planChanges() compares
/// them; a MAC key counts in `freshMacs` only when the router holds no address for it.
Plan planKeepingMacs(const std::vector<NvramValue> &planned, const std::vector<ReadValue> &current);
