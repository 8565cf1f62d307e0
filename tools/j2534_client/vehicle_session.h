// An open device with one CAN or ISO 15765 channel, for the client's vehicle commands: the
// filters they need, writing a request and collecting what comes back.
#pragma once

#include "tools/j2534_client/passthru_api.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace j2534client {

struct ChannelOptions {
    J2534_U32 protocol = 6; // ISO15765
    J2534_U32 baudRate = 500000;
};

// "ISO15765" or "CAN" (any case); nullopt for the others.
std::optional<J2534_U32> ParseProtocolName(const std::string& name);
// A decimal or 0x-prefixed number that fits 32 bits; nullopt otherwise.
std::optional<uint32_t> ParseNumber(const std::string& text);
// Hexadecimal bytes ("02", "3e"), at most `limit`; nullopt for anything else.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::vector<std::string>& words,
                                                  size_t limit);

// "[<timestamp> us] <rx status> <CAN id> <data>" of a received message.
std::string FormatMessage(const PASSTHRU_MSG& msg);

class VehicleSession {
public:
    VehicleSession(const PassThruApi& api, std::FILE* out) : api_(api), out_(out) {}
    ~VehicleSession(); // disconnects and closes what was opened
    VehicleSession(const VehicleSession&) = delete;
    VehicleSession& operator=(const VehicleSession&) = delete;

    // Opens the device and connects the channel; false (reported) when a step failed.
    bool Start(const ChannelOptions& options);
    // ISO 15765: the flow-control filter for one ECU (11-bit identifiers).
    bool StartFlowControlFilter(uint32_t requestId, uint32_t responseId);
    // Every message of the bus.
    bool StartPassAllFilter();
    // Sends data behind a 4-byte CAN identifier.
    bool Send(uint32_t canId, const std::vector<uint8_t>& data);
    // Reads for up to waitMs until `done` returns true for a message. Echoes of our own
    // messages and first-frame indications are passed over.
    bool ReadUntil(uint32_t waitMs, const std::function<bool(const PASSTHRU_MSG&)>& done);
    // Reads whatever arrives within timeoutMs (at most `room` messages).
    J2534_STATUS ReadSome(std::vector<PASSTHRU_MSG>* msgs, size_t room, uint32_t timeoutMs);

    // Prints "<step>: <status>" and on failure the last-error text; true on success.
    bool Report(const std::string& step, J2534_STATUS status);
    void Finish();

private:
    const PassThruApi& api_;
    std::FILE* out_;
    ChannelOptions options_;
    J2534_U32 deviceId_ = 0;
    J2534_U32 channelId_ = 0;
    bool open_ = false;
    bool connected_ = false;
};

} // namespace j2534client
