#pragma once

#include "WanSettings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// The largest settings file read; anything a person writes is far smaller.
inline constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

/// Reads the text of a settings file into the window's settings:
///   {"vlan": [{"adapter": 1, "firstId": 1, "count": 24, "vlan1": false}], "mixed": [{"adapter": 4, "wan": 5}],
///    "randomMac": true, "reboot": true}
/// Up to 3 "vlan" rows and 5 "mixed" rows, in the window's row order; the rows given are enabled and the others
/// disabled. "adapter" is the adapter number (1..8 for VLAN rows, 1..15 for mixed rows), "wan" the WAN number as
/// the window counts it (1..64), "firstId" 1..4096, "count" 1..64. Omitted booleans keep the window's start values
/// (randomMac and reboot true, vlan1 false); the numbers of a row given are required. "randomMac": "keep" is
/// randomMac true with `*keepMacs` set: a WAN that already holds a MAC keeps it (keepHeldMacs); `*keepMacs` is false
/// otherwise.
/// Returns nothing with `error` set to one line naming `fileName`, the place and key path ("vlan[0].count", rows
/// counted from 0) and what is allowed; a request for more than 64 WANs is refused with the window's warning, and a
/// row whose VLAN IDs run past 4094 by its place.
std::optional<TWanSettings> parseSettings(std::string_view text, std::string_view fileName, std::string &error,
                                          bool *keepMacs = nullptr);

/// Reads the file at `path` (at most kMaxSettingsBytes) and parses it as parseSettings does.
std::optional<TWanSettings> readSettingsFile(const std::string &path, std::string &error, bool *keepMacs = nullptr);
