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
    J2534_U32 flags = 0; // PassThruConnect flags (CAN_29BIT_ID for 29-bit identifiers)
};

// "ISO15765" or "CAN" (any case); nullopt for the others.
std::optional<J2534_U32> ParseProtocolName(const std::string& name);
// A decimal or 0x-prefixed number that fits 32 bits; nullopt otherwise.
std::optional<uint32_t> ParseNumber(const std::string& text);
// Hexadecimal bytes ("02", "3e"), at most `limit`; nullopt for anything else, with the first
// word that is no hexadecimal byte in *bad (empty when there were too many).
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::vector<std::string>& words,
                                                  size_t limit, std::string* bad = nullptr);
// The hexadecimal bytes, space-separated ("62 F1 90").
std::string HexText(const uint8_t* data, size_t size);

// "[<timestamp> us] <rx status> <CAN id> <data>" of a received message.
std::string FormatMessage(const PASSTHRU_MSG& msg);

class VehicleSession {
public:
    VehicleSession(const PassThruApi& api, std::FILE* out) : api_(api), out_(out) {}
    ~VehicleSession(); // disconnects and closes what was opened
    VehicleSession(const VehicleSession&) = delete;
    VehicleSession& operator=(const VehicleSession&) = delete;

    // Every step prints its status, not only a failed one (as "info" does); the writes too
    // unless the caller reports its requests itself.
    void ReportEveryStep(bool writesToo = true) {
        everyStep_ = true;
        quietWrites_ = !writesToo;
    }
    // Opens the device and connects the channel; false (reported) when a step failed.
    bool Start(const ChannelOptions& options);
    // ISO 15765: the flow-control filter for one ECU (identifiers above 0x7FF are 29-bit);
    // mask 0xFFFFFFFF unless given. Its FilterID in *filterId when asked.
    bool StartFlowControlFilter(uint32_t requestId, uint32_t responseId,
                                uint32_t mask = 0xFFFFFFFFu, J2534_U32* filterId = nullptr);
    bool StopFilter(J2534_U32 filterId);
    // Every message of the bus.
    bool StartPassAllFilter();
    // Sends data behind a 4-byte CAN identifier (29-bit above 0x7FF).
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
    bool everyStep_ = false;
    bool quietWrites_ = false;
};

} // namespace j2534client
