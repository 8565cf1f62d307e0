// The floor of flood_bench stream: the same flood read by a bare reader. Its VCI is set up
// with raw commands as the library sets up its channels (CAN, a pass-all filter, the cycle of
// messages written), then one thread does nothing but poll and recv chunks of up to 1,024
// bytes, as the library's reader does, and counts the records' frames from the bytes.
#pragma once

#include <cstdint>
#include <string>

struct BareFloodResult {
    uint64_t messages = 0; // records received while timed
    double wall = 0;       // seconds timed
    double cpu = 0;        // CPU seconds of this process while timed
};

// Connects to the VCI's socket, sets up `channels` flooded channels and reads them for
// `seconds` after `settle` seconds untimed. False with *error on failure.
bool RunBareFloodReader(const std::string& socket_path, uint32_t channels, double settle,
                        double seconds, BareFloodResult* out, std::string* error);
