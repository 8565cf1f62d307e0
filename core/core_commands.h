// The commands of the device-level and channel operations, built from their arguments.
// Pure: no link, no clock (the caller passes the local time).
#pragma once

#include "core/command_builder.h"
#include "os/clock.h"

#include <cstdint>

inline constexpr std::size_t kDateTimeTextSize = 12;

// "%2d%02d%02d%02d%02d%02d" of year mod 100, month, day, hour, minute, second: 12 characters,
// no terminator. The year is space-padded: 2005 gives " 5".
void FormatOpenDateTime(const os::LocalTime& time, char (&text)[kDateTimeTextSize]);

CommandBuilder BuildFirmwareVersionQuery();
CommandBuilder BuildOpenCommand(const os::LocalTime& time);
CommandBuilder BuildCloseCommand();
CommandBuilder BuildConnectCommand(uint32_t channelKey, uint32_t flags, uint32_t baudRate);
// The channel field is 0: the VCI closes the channel the last command naming one named.
CommandBuilder BuildDisconnectCommand();
CommandBuilder BuildProgrammingVoltageCommand(uint32_t pinNumber, uint32_t voltage);
