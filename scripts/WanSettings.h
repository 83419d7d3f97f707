#pragma once

/// The inputs of the apply script, one field per control of the main window, named after that control.
/// List fields hold the selected index; numeric fields hold whole numbers already clamped to their range.
struct TWanSettings
{
    // VLAN rows 1..3
    bool cb1 = false, cb2 = false, cb3 = false; ///< the row is enabled
    int NIC1 = 0, NIC2 = 1, NIC3 = 2; ///< adapter index 0..7; adapter number = index + 1
    int eId1 = 1, eId2 = 1, eId3 = 1; ///< first VLAN ID, 1..4096
    int eNum1 = 24, eNum2 = 1, eNum3 = 1; ///< number of WANs, 1..64
    bool cbb1 = false, cbb2 = false, cbb3 = false; ///< "VLAN1" mode for the row's adapter

    // mixed rows 1..5
    bool C1 = false, C2 = false, C3 = false, C4 = false, C5 = false; ///< the mixed row is enabled
    int CC1 = 1, CC2 = 2, CC3 = 3, CC4 = 4, CC5 = 5; ///< adapter index 0..14; adapter number = index + 1
    int CCC1 = 1, CCC2 = 2, CCC3 = 3, CCC4 = 4, CCC5 = 5; ///< WAN slot 0..63

    bool cbMAC = true; ///< give every VLAN WAN a random MAC address
    bool cbReboot = true; ///< end the script with a reboot
};
