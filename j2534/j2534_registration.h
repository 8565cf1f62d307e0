// How J2534 applications find a device: its registration (the registry on Windows, a JSON
// file in ~/.passthru on Linux) names the device, its vendor, its library and the protocols it
// supports. Our own registration and the readers of any vendor's use these names.
#pragma once

namespace j2534reg {

inline constexpr const char* kDeviceName = "TAV J2534";
inline constexpr const char* kVendor = "Velmo";
// The file that VelmoJ2534LogMode register writes in ~/.passthru.
inline constexpr const char* kJsonFileName = "tavj2534.json";

struct Protocol {
    const char* name;
    bool ours; // supported by TAV J2534
};

// Every protocol a registration may flag, ours first in the order of the registry's
// ProtocolsSupported text ("CAN,ISO15765,ISO9141,ISO14230").
inline constexpr Protocol kProtocols[] = {
    {"CAN", true},           {"ISO15765", true},     {"ISO9141", true},
    {"ISO14230", true},      {"J1850VPW", false},    {"J1850PWM", false},
    {"SCI_A_ENGINE", false}, {"SCI_A_TRANS", false}, {"SCI_B_ENGINE", false},
    {"SCI_B_TRANS", false},
};

} // namespace j2534reg
