#pragma once

#include <array>

/// One VLAN row: `count` tagged WANs on adapter eth`eth`, VLAN IDs from `firstId` on.
struct VlanRow
{
    bool enabled = false;
    int eth = 1; ///< the adapter's number N of ethN, 1..8
    int firstId = 1; ///< first VLAN ID, 1..4096 (the window's field); the row's last ID may not pass 4094
    int count = 1; ///< number of WANs, 1..64
    bool vlan1 = false; ///< "VLAN1" mode for the row's adapter; counts even while the row is disabled
};

/// One mixed row: adapter eth`eth` becomes the WAN in slot `wanSlot`.
struct MixedRow
{
    bool enabled = false;
    int eth = 1; ///< the adapter's number N of ethN, 1..15
    int wanSlot = 0; ///< the WAN's slot, 0..63: slot 0 is the first WAN (wan_ifname), slot w is wan<w>_ifname
};

inline constexpr int kVlanRows = 3;
inline constexpr int kMixedRows = 5;

/// The inputs of the apply script: the window's three VLAN rows, five mixed rows and two options, in row order.
/// Numbers are whole and already within their ranges. The start values are the window's.
struct TWanSettings
{
    std::array<VlanRow, kVlanRows> vlan {
        { { false, 1, 1, 24, false }, { false, 2, 1, 1, false }, { false, 3, 1, 1, false } }
    };
    std::array<MixedRow, kMixedRows> mixed {
        { { false, 2, 1 }, { false, 3, 2 }, { false, 4, 3 }, { false, 5, 4 }, { false, 6, 5 } }
    };
    bool randomMac = true; ///< give every VLAN WAN a random MAC address
    bool reboot = true; ///< end the script with a reboot
};

/// The number of VLAN WANs the enabled VLAN rows ask for; the router takes at most 64 in all.
int vlanWanTotal(const TWanSettings &settings);
