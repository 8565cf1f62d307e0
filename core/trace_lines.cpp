#include "core/trace_lines.h"

#include <cstdarg>
#include <cstdio>

namespace {

// printf-style append; every line here is short, a longer one is cut at the buffer.
void Append(std::string* out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void Append(std::string* out, const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0) {
        out->append(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n)
                                                                  : sizeof buf - 1);
    }
}

std::string Stamp(const os::LocalTime& t) {
    std::string line;
    Append(&line, "[%02d.%03d] ", t.second, t.millisecond);
    return line;
}

void AppendHex(std::string* out, const unsigned char* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    out->reserve(out->size() + count * 3 + 1);
    for (std::size_t i = 0; i < count; ++i) {
        out->push_back(kDigits[bytes[i] >> 4]);
        out->push_back(kDigits[bytes[i] & 0x0F]);
        out->push_back(' ');
    }
}

int AsInt(uint32_t value) {
    return static_cast<int>(value);
}

} // namespace

std::size_t DumpedDataSize(const PASSTHRU_MSG& msg) {
    return msg.DataSize < kPassThruDataSize ? msg.DataSize : kPassThruDataSize;
}

std::string ConnectTraceLine(const os::LocalTime& t, uint32_t protocolId, uint32_t baudRate,
                             uint32_t flags, uint32_t channelId) {
    std::string line = Stamp(t);
    Append(&line, "PassThruConnect ProtocolID[%08X] , BaudRate[%d] , Flags[%08X] , ChannelID[%d]\n",
           protocolId, AsInt(baudRate), flags, AsInt(channelId));
    return line;
}

std::string DisconnectTraceLine(const os::LocalTime& t, uint32_t channelId) {
    std::string line = Stamp(t);
    Append(&line, "PassThruDisconnect ChannelID[%d]\n", AsInt(channelId));
    return line;
}

std::string MessageTraceLine(const os::LocalTime& t, const char* what, uint32_t index,
                             const PASSTHRU_MSG& msg) {
    std::string line = Stamp(t);
    Append(&line, "%s[%d]:", what, AsInt(index));
    AppendHex(&line, msg.Data, DumpedDataSize(msg));
    line.push_back('\n');
    return line;
}

std::string FiveBaudInitTraceLine(const os::LocalTime& t, const SBYTE_ARRAY& input) {
    std::string line = Stamp(t);
    line += "FIVE BAUD INIT:";
    if (input.BytePtr != nullptr) {
        const std::size_t count =
            input.NumOfBytes < kPassThruDataSize ? input.NumOfBytes : kPassThruDataSize;
        AppendHex(&line, input.BytePtr, count);
    }
    line.push_back('\n');
    return line;
}

std::string FastInitTraceLine(const os::LocalTime& t, const PASSTHRU_MSG& input) {
    std::string line = Stamp(t);
    line += "FAST INIT:";
    AppendHex(&line, input.Data, DumpedDataSize(input));
    line.push_back('\n');
    return line;
}

std::string StartPeriodicTraceLine(const os::LocalTime& t, uint32_t msgId, uint32_t interval,
                                   const PASSTHRU_MSG& msg) {
    std::string line = Stamp(t);
    Append(&line, "StartPeriodic[%d]: %d", AsInt(msgId), AsInt(interval));
    AppendHex(&line, msg.Data, DumpedDataSize(msg));
    line.push_back('\n');
    return line;
}

std::string StopPeriodicTraceLine(const os::LocalTime& t, uint32_t msgId) {
    std::string line = Stamp(t);
    Append(&line, "StopPeriodic[%d]\n", AsInt(msgId));
    return line;
}
