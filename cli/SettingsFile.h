#pragma once

#include "SettingsCheck.h"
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
/// counted from 0) and what is allowed. Settings the apply refuses (checkSettings) are refused in the words of
/// englishRefusal: more than 64 WANs at "vlan", a row whose VLAN IDs run past 4094 at that row.
std::optional<TWanSettings> parseSettings(std::string_view text, std::string_view fileName, std::string &error,
                                          bool *keepMacs = nullptr);

/// The terminal program's words for `refusal` of `settings` (checkSettings), in English only:
///   the VLAN rows ask for 70 WANs; allowed: at most 64 in all
///   VLAN IDs 4090 to 4099 pass 4094, the last VLAN ID; allowed: firstId + count - 1 up to 4094
/// ("VLAN ID 4095 passes 4094, ..." for a row of one ID).
std::string englishRefusal(const SettingsRefusal &refusal, const TWanSettings &settings);

/// Reads the file at `path` (at most kMaxSettingsBytes) and parses it as parseSettings does.
std::optional<TWanSettings> readSettingsFile(const std::string &path, std::string &error, bool *keepMacs = nullptr);
