#pragma once

#include <string>
#include <string_view>
#include <vector>

/// The nvram key of WAN `wan`'s interface: "wan_ifname" for WAN 0, "wan<w>_ifname" after it.
std::string interfaceKey(int wan);

/// The nvram key of WAN `wan`'s MAC address: "mac_wan" for WAN 0, "mac<w>_wan" after it.
std::string macKey(int wan);

/// The keys that hold a router's WAN layout, in the order they are read and shown: "jhl_vlan", the 64 interface
/// keys (WAN 0 to 63), then the 64 MAC keys (WAN 0 to 63). 129 keys.
const std::vector<std::string> &layoutKeys();

/// True when `key` is one of the 64 MAC keys of the layout.
bool isMacKey(std::string_view key);

/// What a router holds for a layout key as it leaves the factory: no VLAN map, WAN w on adapter w + 1 ("eth<w+1>"),
/// no MAC address. Empty for a key outside the layout.
std::string factoryValue(std::string_view key);
