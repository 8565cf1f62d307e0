#include "tools/j2534_client/vehicle_session.h"

#include "tools/j2534_client/status_names.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace j2534client {

namespace {

constexpr J2534_U32 kTxMsgType = 0x01;        // RxStatus: the echo of a message we sent
constexpr J2534_U32 kStartOfMessage = 0x02;   // RxStatus: a first frame has come
constexpr J2534_U32 kIso15765FramePad = 0x40; // TxFlags

PASSTHRU_MSG MakeMessage(J2534_U32 protocol, uint32_t canId, const std::vector<uint8_t>& data,
                         J2534_U32 txFlags) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.TxFlags = txFlags;
    m.Data[0] = static_cast<unsigned char>(canId >> 24);
    m.Data[1] = static_cast<unsigned char>(canId >> 16);
    m.Data[2] = static_cast<unsigned char>(canId >> 8);
    m.Data[3] = static_cast<unsigned char>(canId);
    size_t n = 4;
    for (uint8_t b : data) {
        if (n >= kPassThruDataSize) {
            break;
        }
        m.Data[n++] = b;
    }
    m.DataSize = static_cast<J2534_U32>(n);
    return m;
}

} // namespace

std::optional<J2534_U32> ParseProtocolName(const std::string& name) {
    std::string upper;
    for (char c : name) {
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper == "ISO15765") {
        return ISO15765;
    }
    if (upper == "CAN") {
        return CAN;
    }
    return std::nullopt;
}

std::optional<uint32_t> ParseNumber(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<std::vector<uint8_t>> ParseHexBytes(const std::vector<std::string>& words,
                                                  size_t limit, std::string* bad) {
    if (bad != nullptr) {
        bad->clear();
    }
    std::vector<uint8_t> bytes;
    for (const std::string& w : words) {
        if (w.empty() || w.size() > 2 || !std::isxdigit(static_cast<unsigned char>(w[0])) ||
            (w.size() == 2 && !std::isxdigit(static_cast<unsigned char>(w[1])))) {
            if (bad != nullptr) {
                *bad = w;
            }
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(std::strtoul(w.c_str(), nullptr, 16)));
    }
    if (words.size() > limit) {
        return std::nullopt;
    }
    return bytes;
}

std::string HexText(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", data[i]);
        text += b;
    }
    return text;
}

std::string FormatMessage(const PASSTHRU_MSG& msg) {
    char head[64];
    std::snprintf(head, sizeof head, "[%10u us] %08X ", static_cast<unsigned>(msg.Timestamp),
                  static_cast<unsigned>(msg.RxStatus));
    std::string line = head;
    const size_t size = msg.DataSize < kPassThruDataSize ? msg.DataSize : kPassThruDataSize;
    size_t i = 0;
    if (size >= 4) {
        char id[16];
        std::snprintf(id, sizeof id, "%03X ",
                      static_cast<unsigned>((msg.Data[0] << 24) | (msg.Data[1] << 16) |
                                            (msg.Data[2] << 8) | msg.Data[3]));
        line += id;
        i = 4;
    }
    for (; i < size; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", msg.Data[i]);
        line += b;
    }
    return line;
}

VehicleSession::~VehicleSession() {
    Finish();
}

bool VehicleSession::Report(const std::string& step, J2534_STATUS status) {
    if (status == STATUS_NOERROR) {
        if (everyStep_) {
            std::fprintf(out_, "%s: %s\n", step.c_str(), StatusName(status).c_str());
        }
        return true;
    }
    char text[80] = {};
    api_.GetLastError(text);
    text[sizeof text - 1] = '\0';
    std::fprintf(out_, "%s: %s\n  last error: %s\n", step.c_str(), StatusName(status).c_str(),
                 text);
    return false;
}

bool VehicleSession::Start(const ChannelOptions& options) {
    options_ = options;
    if (!Report("PassThruOpen", api_.Open(nullptr, &deviceId_))) {
        return false;
    }
    open_ = true;
    if (!Report("PassThruConnect", api_.Connect(deviceId_, options.protocol, options.flags,
                                                options.baudRate, &channelId_))) {
        return false;
    }
    connected_ = true;
    return true;
}

bool VehicleSession::StartFlowControlFilter(uint32_t requestId, uint32_t responseId, uint32_t mask,
                                            J2534_U32* filterId) {
    const J2534_U32 flags = kIso15765FramePad | (requestId > 0x7FF ? CAN_29BIT_ID : 0u);
    PASSTHRU_MSG maskMsg = MakeMessage(options_.protocol, mask, {}, flags);
    PASSTHRU_MSG pattern = MakeMessage(options_.protocol, responseId, {}, flags);
    PASSTHRU_MSG flow = MakeMessage(options_.protocol, requestId, {}, flags);
    J2534_U32 id = 0;
    const bool ok =
        Report("PassThruStartMsgFilter", api_.StartMsgFilter(channelId_, FLOW_CONTROL_FILTER,
                                                             &maskMsg, &pattern, &flow, &id));
    if (filterId != nullptr) {
        *filterId = id;
    }
    return ok;
}

bool VehicleSession::StopFilter(J2534_U32 filterId) {
    return Report("PassThruStopMsgFilter", api_.StopMsgFilter(channelId_, filterId));
}

bool VehicleSession::StartPassAllFilter() {
    PASSTHRU_MSG mask = MakeMessage(options_.protocol, 0, {}, 0);
    PASSTHRU_MSG pattern = MakeMessage(options_.protocol, 0, {}, 0);
    J2534_U32 filterId = 0;
    return Report("PassThruStartMsgFilter", api_.StartMsgFilter(channelId_, PASS_FILTER, &mask,
                                                                &pattern, nullptr, &filterId));
}

bool VehicleSession::Send(uint32_t canId, const std::vector<uint8_t>& data) {
    const J2534_U32 flags = (options_.protocol == ISO15765 ? kIso15765FramePad : 0u) |
                            (canId > 0x7FF ? CAN_29BIT_ID : 0u);
    PASSTHRU_MSG msg = MakeMessage(options_.protocol, canId, data, flags);
    J2534_U32 count = 1;
    const J2534_STATUS status = api_.WriteMsgs(channelId_, &msg, &count, 1000);
    if (status == STATUS_NOERROR && quietWrites_) {
        return true;
    }
    return Report("PassThruWriteMsgs", status);
}

J2534_STATUS VehicleSession::ReadSome(std::vector<PASSTHRU_MSG>* msgs, size_t room,
                                      uint32_t timeoutMs) {
    msgs->assign(room, PASSTHRU_MSG{});
    J2534_U32 count = static_cast<J2534_U32>(room);
    const J2534_STATUS status = api_.ReadMsgs(channelId_, msgs->data(), &count, timeoutMs);
    msgs->resize(count <= room ? count : room);
    return status;
}

bool VehicleSession::ReadUntil(uint32_t waitMs,
                               const std::function<bool(const PASSTHRU_MSG&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<PASSTHRU_MSG> msgs;
    while (std::chrono::steady_clock::now() < deadline) {
        const J2534_STATUS status = ReadSome(&msgs, 1, 100);
        if (status != STATUS_NOERROR && status != ERR_BUFFER_EMPTY && status != ERR_TIMEOUT) {
            return Report("PassThruReadMsgs", status);
        }
        for (const PASSTHRU_MSG& m : msgs) {
            if ((m.RxStatus & (kTxMsgType | kStartOfMessage)) != 0) {
                continue;
            }
            if (done(m)) {
                return true;
            }
        }
    }
    return false;
}

void VehicleSession::Finish() {
    if (connected_) {
        api_.Disconnect(channelId_);
        connected_ = false;
    }
    if (open_) {
        api_.Close(deviceId_);
        open_ = false;
    }
}

} // namespace j2534client
