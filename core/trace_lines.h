// The daily-log lines of the exported functions, before scrambling. Pure: the caller passes
// the local time; every dump is capped at the record's Data size.
#pragma once

#include "j2534/j2534_api.h"
#include "os/clock.h"

#include <cstddef>
#include <cstdint>
#include <string>

std::string ConnectTraceLine(const os::LocalTime& t, uint32_t protocolId, uint32_t baudRate,
                             uint32_t flags, uint32_t channelId);
std::string DisconnectTraceLine(const os::LocalTime& t, uint32_t channelId);
// "Read" or "Write": index is the 1-based message number.
std::string MessageTraceLine(const os::LocalTime& t, const char* what, uint32_t index,
                             const PASSTHRU_MSG& msg);
std::string FiveBaudInitTraceLine(const os::LocalTime& t, const SBYTE_ARRAY& input);
std::string FastInitTraceLine(const os::LocalTime& t, const PASSTHRU_MSG& input);
std::string StartPeriodicTraceLine(const os::LocalTime& t, uint32_t msgId, uint32_t interval,
                                   const PASSTHRU_MSG& msg);
std::string StopPeriodicTraceLine(const os::LocalTime& t, uint32_t msgId);

// Bytes of a message that a dump shows: DataSize, at most the size of Data.
std::size_t DumpedDataSize(const PASSTHRU_MSG& msg);
