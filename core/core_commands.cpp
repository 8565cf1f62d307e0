#include "core/core_commands.h"

#include <cstdio>
#include <cstring>

void FormatOpenDateTime(const os::LocalTime& time, char (&text)[kDateTimeTextSize]) {
    // The year modulo 100 comes from the last two characters of its four-digit form.
    char year[16];
    std::snprintf(year, sizeof year, "%04d", time.year);
    const std::size_t len = std::strlen(year);
    const int yy = (year[len - 2] - '0') * 10 + (year[len - 1] - '0');

    char buf[64];
    std::snprintf(buf, sizeof buf, "%2d%02d%02d%02d%02d%02d", yy, time.month, time.day, time.hour,
                  time.minute, time.second);
    for (std::size_t i = 0; i < kDateTimeTextSize; ++i) {
        text[i] = buf[i];
    }
}

CommandBuilder BuildFirmwareVersionQuery() {
    return BuildWordsCommand(kFnFirmwareVersion, {});
}

CommandBuilder BuildOpenCommand(const os::LocalTime& time) {
    char text[kDateTimeTextSize];
    FormatOpenDateTime(time, text);
    CommandBuilder cmd(kFnOpen);
    cmd.PutBytes(text, sizeof text);
    cmd.Finish();
    return cmd;
}

CommandBuilder BuildCloseCommand() {
    return BuildWordsCommand(kFnClose, {});
}

CommandBuilder BuildConnectCommand(uint32_t channelKey, uint32_t flags, uint32_t baudRate) {
    return BuildWordsCommand(kFnConnect, {channelKey, flags, baudRate});
}

CommandBuilder BuildDisconnectCommand() {
    return BuildWordsCommand(kFnDisconnect, {0});
}

CommandBuilder BuildProgrammingVoltageCommand(uint32_t pinNumber, uint32_t voltage) {
    return BuildWordsCommand(kFnProgrammingVoltage, {pinNumber, voltage});
}
